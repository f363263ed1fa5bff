#pragma once

#include <QIcon>

class QLineEdit;
class QPushButton;

// Puts the button inside the right end of the edit's frame: the edit's text keeps clear of it, and it follows the
// edit's size. The button becomes a child of the edit.
void AttachBuddyButton(QPushButton* button, QLineEdit* edit);

// Gives the button the small folder icon, loaded into the holder once ("BrowseFolderSmall" of the skin, or the
// style's folder icon); false when there is none.
bool SetBrowseFolderIcon(QIcon& holder, QPushButton* button);

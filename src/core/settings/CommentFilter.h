#pragma once

#include <QString>
#include <QStringList>

// The "CommentFilter" setting: words separated by "|". A comment, note or file name that holds one of them,
// without regard to case, is spam.
QStringList CommentFilterWords();
// Whether the text holds one of the words, which are lower-cased as CommentFilterWords gives them.
bool HitsCommentFilter(const QString& text, const QStringList& words);

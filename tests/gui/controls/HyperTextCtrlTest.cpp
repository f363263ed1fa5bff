/*
 * Checks link tracking in the text model and link activation in the control that shows it. The
 * model test works on plain offsets, and the control test turns a text position into a mouse press
 * and catches the opened target through a handler.
 */
#include "gui/controls/HyperText.h"
#include "gui/controls/HyperTextCtrl.h"
#include "gui/controls/TextLinks.h"

#include <QApplication>
#include <QMouseEvent>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace
{
TEST(HyperTextTest, ALongTextKeepsItsLastCharactersAndTheirLinks)
{
    CHyperText hyper;
    hyper.SetText(u"first www.early.org "_s + QString(60000, u'x') + u" then a@b.org end"_s);
    ASSERT_EQ(hyper.GetLinks().size(), 2u);
    EXPECT_EQ(hyper.GetLinks()[1].target, u"mailto:a@b.org"_s);
    hyper.AppendText(u" more ftp.late.org"_s);
    // The appended text has 18 characters, so the older text was first cut to its last KEEP
    // characters. The cut removes the www link at the front, which leaves the mail link and the
    // new ftp link.
    EXPECT_EQ(hyper.GetText().size(), CHyperText::KEEP + 18);
    ASSERT_EQ(hyper.GetLinks().size(), 2u);
    // Cutting moves the start of each surviving link. Parsing the linked piece of text again shows
    // that the offsets still fit.
    for (const CHyperText::SLink& link : hyper.GetLinks())
        EXPECT_EQ(CTextLinks::FindHyperTextLinks(hyper.GetText().mid(link.start, link.length)).at(0).target,
                  link.target);
    EXPECT_EQ(hyper.GetLinks()[1].target, u"ftp://ftp.late.org"_s);

    // An explicit link needs both a display text and a target.
    EXPECT_FALSE(hyper.AppendHyperLink({}, u"tip"_s, u"http://x.org"_s));
    EXPECT_FALSE(hyper.AppendHyperLink(u"shown"_s, u"tip"_s, {}));
    EXPECT_TRUE(hyper.AppendHyperLink(u"web page"_s, u"tip"_s, u"http://127.0.0.1:4711/"_s));
    EXPECT_EQ(hyper.GetLinks().back(),
              (CHyperText::SLink{hyper.GetText().size() - 8, 8, u"tip"_s, u"http://127.0.0.1:4711/"_s, {}}));
}

TEST(HyperTextCtrlTest, AClickedLinkOpensItsTarget)
{
    QStringList opened;
    CTextLinks::SetEd2kHandler([&](const QString& link) { opened.append(link); });
    CHyperTextCtrl control;
    control.resize(300, 100);
    control.show();
    control.SetHyperText(u"Link: "_s);
    control.AppendHyperLink(u"get it"_s, u"the file"_s, u"ed2k://|file|a|1|0123456789ABCDEF0123456789ABCDEF|/"_s);
    EXPECT_EQ(control.toPlainText(), u"Link: get it"_s);
    QTextCursor cursor(control.document());
    // "Link: " takes positions 0 to 5, so position 8 lies inside "get it".
    cursor.setPosition(8);
    const QPoint at = control.cursorRect(cursor).center();
    QMouseEvent press(QEvent::MouseButtonPress, at, control.viewport()->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(control.viewport(), &press);
    EXPECT_EQ(opened, QStringList{u"ed2k://|file|a|1|0123456789ABCDEF0123456789ABCDEF|/"_s});
    // The handler refers to the local list, so it must be cleared before that list goes away.
    CTextLinks::SetEd2kHandler({});
}
} // namespace

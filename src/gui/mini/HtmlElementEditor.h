#pragma once

#include <QString>

// Edits the elements of a small HTML page by their id attributes, the way the mini window fills its page: an
// element's text, or one attribute of its start tag. Missing elements are skipped.
class CHtmlElementEditor final
{
public:
    explicit CHtmlElementEditor(QString html) : page(std::move(html)) {}

    // The element's content becomes the text, shown as it stands (never as markup). False when no such element.
    bool SetInnerText(const QString& id, const QString& text);
    // The attribute of the element's start tag takes the value, added when missing. False when no such element.
    bool SetAttribute(const QString& id, const QString& attribute, const QString& value);
    bool HasElement(const QString& id) const;

    const QString& GetHtml() const { return page; }

private:
    struct STag
    {
        qsizetype start = -1;
        qsizetype end = -1; // one past the '>'
        QString name;
    };
    STag FindStartTag(const QString& id) const;

    QString page;
};

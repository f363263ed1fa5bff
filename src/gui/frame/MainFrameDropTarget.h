#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>

class QMimeData;
class QWidget;

// Takes the eD2k links dragged onto the main window: an HTML fragment, links (text/uri-list), plain text, and
// ".url" files among dropped files, tried in that order. Each link found goes to the link handler.
class CMainFrameDropTarget final : public QObject
{
public:
    using LinkHandler = std::function<void(const QString& link)>;

    explicit CMainFrameDropTarget(LinkHandler handler) : handleLinkText(std::move(handler)) {}

    // The window accepts drops from now on, until Revoke.
    void Register(QWidget* window);
    void Revoke();

    static bool AcceptsDropData(const QMimeData& data);
    // Hands on every link of accepted data; false when the data was not accepted.
    bool OnDrop(const QMimeData& data);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The entries of a text/uri-list, split into local files and other addresses.
    struct SUriList
    {
        QStringList files;
        QStringList addresses;
    };
    static SUriList ReadUriList(const QMimeData& data);

    LinkHandler handleLinkText;
    QPointer<QWidget> window;
    bool accepted = false;
};

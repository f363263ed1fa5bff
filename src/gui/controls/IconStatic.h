#pragma once

#include <QGroupBox>
#include <QImage>
#include <QString>

class QLabel;

// A group box whose caption is a small skin icon followed by the caption text, drawn once into a picture that a
// child label shows over the frame's top edge.
class CIconStatic final : public QGroupBox
{
public:
    explicit CIconStatic(QWidget* parent = nullptr);

    // The box's own title becomes the caption when none is stored yet; the title itself is cleared.
    void ApplyIcon(const QString& iconName);
    void ApplyCaption(const QString& text);
    QString GetCaption() const { return caption; }
    const QImage& GetCaptionImage() const { return rendered; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void Render();

    QString iconName;
    QString caption;
    QImage rendered;
    QLabel* captionLabel = nullptr;
};

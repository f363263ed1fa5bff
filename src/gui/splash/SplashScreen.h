#pragma once

#include <QDialog>
#include <QImage>

// The start-up picture: the skin's "ABOUT" picture with the product name and version drawn on its lower part. Any
// key or click closes it; otherwise the main window does once its start-up has shown. It stands over that window
// only: any other window of ours that comes up meanwhile (a viewer a start-up argument opens, a question) closes it,
// as it would stand over that window and hide it.
class CSplashScreen final : public QDialog
{
public:
    explicit CSplashScreen(const QWidget* mainWindow = nullptr);

    const QImage& GetPicture() const { return picture; }
    // The row where the white text field begins: 65 % of the picture's height.
    int GetTextTop() const { return int(picture.height() * 0.65); }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QImage picture;
    const QWidget* mainWindow;
};

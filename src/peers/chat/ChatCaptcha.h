#pragma once

#include <QImage>
#include <QString>

#include <cstdint>
#include <functional>

class CFileDataIO;

// The picture of four distorted characters that a stranger must type back before his first chat message is shown,
// and the text it shows.
class CChatCaptcha
{
public:
    static constexpr int WIDTH = 86;
    static constexpr int HEIGHT = 32;
    static constexpr int GLYPH_SIZE = 32;
    static constexpr int GLYPH_STEP = 18;
    static constexpr int LAST_OFFSET = 72;
    // No O and no 0: they cannot be told apart once distorted.
    static constexpr const char ALPHABET[] = "ABCDEFGHIJKLMNPQRSTUVWXYZ123456789";
    static constexpr uint8_t INDEX_WHITE = 0;
    static constexpr uint8_t INDEX_BLACK = 1;

    using RandomSource = std::function<uint16_t()>;

    // Draws a captcha from the random source (the program's random pool by default).
    explicit CChatCaptcha(RandomSource random = {});

    void ResetCaptcha();
    void DrawNewCaptcha();
    // Appends the picture as a Windows bitmap file; false, writing nothing, without a picture or when encoding fails.
    bool WritePicture(CFileDataIO& data) const;

    const QString& GetCaptchaText() const { return captchaText; }
    // 1 bit per pixel, palette index 0 white and 1 black; null after ResetCaptcha.
    const QImage& GetPicture() const { return picture; }

    // Black pixels of the glyph land on the picture at the column offset; pixels already black stay black.
    static void OverlayGlyph(QImage& target, const QImage& glyph, int offset);

private:
    uint16_t NextRandom() const;

    RandomSource random;
    QImage picture;
    QString captchaText;
};

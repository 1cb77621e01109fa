// SPDX-License-Identifier: MIT
// Draws the window's artwork: the card's front face "BKF" (338 x 218) and
// back face "BKB" (339 x 217) as JPEGs, the strict build's 48 x 48,
// 256-colour icon and the re-read build's generic 32 x 32 icon (PNG for the
// window, ICO for the Windows resources), and both icons for the desktop's
// icon theme at every size and scalable.
//
//   draw_card_art RESOURCE_DIR ICON_THEME_DIR
//
// The captions sit where the window's field labels fall once a face is
// stretched to 417 x 273.

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QSvgGenerator>
#include <QtMath>

#include <cstdio>

namespace {

// Paints two card faces and two icons with QPainter and saves them as raster and SVG files. Each
// face starts with a full patterned background, and text and emblem go on top. Each icon is one
// paint function working in a fixed square frame, so the same function serves the raster sizes
// through a scaled painter and the SVG through its view box. main draws and saves in one chain
// that stops at the first failure, with the icon theme last.
const QColor CaptionBlue(38, 104, 172);

QFont captionFont(int pixels, bool bold = false)
{
    QFont font;
    font.setFamilies({QStringLiteral("Noto Sans CJK SC"), QStringLiteral("SimHei")});
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

QFont titleFont(int pixels)
{
    QFont font;
    font.setFamilies({QStringLiteral("Noto Serif CJK SC"), QStringLiteral("SimSun")});
    font.setPixelSize(pixels);
    font.setBold(true);
    return font;
}

// A light guilloche: pale bands and rosette lines over a soft gradient.
void guilloche(QPainter &p, const QSize &size, const QColor &from, const QColor &to, int seed)
{
    QLinearGradient gradient(0, 0, size.width(), size.height());
    gradient.setColorAt(0, from);
    gradient.setColorAt(1, to);
    // A new QImage holds undefined pixels, so this fill has to cover the whole face before
    // anything else is drawn.
    p.fillRect(QRect(QPoint(0, 0), size), gradient);
    p.setRenderHint(QPainter::Antialiasing);
    for (int band = 0; band < 14; ++band) {
        QPainterPath wave;
        // Dividing by 13 spreads the 14 bands from the top edge to the bottom one: at a height of
        // 218 they lie about 16.8 apart.
        const double base = band * size.height() / 13.0;
        for (int x = 0; x <= size.width(); x += 2) {
            // The slow wave is shifted by 17 for each band, so neighbouring lines do not run
            // parallel. Both waves together move a line at most 9 pixels off its base, and the
            // seed gives each face its own phase.
            const double y = base + 6 * qSin((x + band * 17 + seed) / 19.0) + 3 * qSin((x + seed) / 7.0);
            if (x == 0)
                wave.moveTo(x, y);
            else
                wave.lineTo(x, y);
        }
        p.setPen(QPen(QColor(150, 180, 200, 60), 0.8));
        // The path is stroked but not filled because a fresh painter has no brush; with a brush
        // set before the call, waves and rosettes would be filled in.
        p.drawPath(wave);
    }
    const QPointF centre(size.width() * 0.62, size.height() * 0.55);
    for (int ring = 0; ring < 36; ++ring) {
        QPainterPath rosette;
        for (int a = 0; a <= 360; a += 3) {
            const double t = qDegreesToRadians(double(a));
            // Six petals per turn: ring 0 swings between 22 and 58, ring 35 between 64 and 100. As
            // 6 * t covers whole periods over 360 degrees, the last point meets the first and the
            // ring closes by itself.
            const double r = 40 + 18 * qSin(6 * t + ring * 0.35) + ring * 1.2;
            const QPointF point(centre.x() + r * qCos(t), centre.y() + 0.8 * r * qSin(t));
            if (a == 0)
                rosette.moveTo(point);
            else
                rosette.lineTo(point);
        }
        p.setPen(QPen(QColor(200, 150, 120, 28), 0.7));
        p.drawPath(rosette);
    }
}

void caption(QPainter &p, double x, double top, const QString &text, int pixels = 11)
{
    p.setFont(captionFont(pixels));
    p.setPen(CaptionBlue);
    p.drawText(QRectF(x, top - 1, 120, pixels + 4), Qt::AlignLeft | Qt::AlignTop, text);
}

QImage frontFace()
{
    QImage image(338, 218, QImage::Format_RGB32);
    QPainter p(&image);
    guilloche(p, image.size(), QColor(246, 242, 230), QColor(226, 238, 244), 11);
    // Captions at the label places, in face pixels (window pixels / 1.234, 1.252).
    caption(p, 26, 32, QStringLiteral("姓  名"));
    // Here 26 and 57.5 become about 32 and 72 in the stretched window. To follow a moved field
    // label, divide its new place by the same factors.
    caption(p, 26, 57.5, QStringLiteral("性  别"));
    caption(p, 111, 57.5, QStringLiteral("民  族"));
    caption(p, 26, 84.6, QStringLiteral("出  生"));
    // Year, month and day sit in the narrow gaps between their labels.
    caption(p, 104, 85.5, QStringLiteral("年"), 10);
    caption(p, 135.5, 85.5, QStringLiteral("月"), 10);
    caption(p, 166, 85.5, QStringLiteral("日"), 10);
    caption(p, 26, 115, QStringLiteral("住  址"));
    caption(p, 26, 180, QStringLiteral("公民身份号码"));
    return image;
}

// Every part is a fraction of the radius, so the same code serves the card at 36 and the icon at
// 5. The painter is left without a pen, so a caller must set one before drawing text or lines.
void emblem(QPainter &p, const QPointF &centre, double radius)
{
    p.setRenderHint(QPainter::Antialiasing);
    const QColor red(196, 38, 36);
    const QColor gold(232, 190, 70);
    p.setPen(Qt::NoPen);
    p.setBrush(gold);
    p.drawEllipse(centre, radius, radius);
    p.setBrush(red);
    p.drawEllipse(centre, radius * 0.82, radius * 0.82);
    // Five stars above a gate of three steps: a simplified emblem of our own.
    auto star = [&](QPointF c, double r) {
        QPolygonF points;
        for (int i = 0; i < 10; ++i) {
            const double angle = qDegreesToRadians(-90.0 + i * 36.0);
            // The ten corners, 36 degrees apart, alternate between tips at r and notches at 0.4 *
            // r. The start at -90 points the first tip up, since y grows downwards.
            const double rr = i % 2 ? r * 0.4 : r;
            points << QPointF(c.x() + rr * qCos(angle), c.y() + rr * qSin(angle));
        }
        p.setBrush(gold);
        p.drawPolygon(points);
    };
    star(centre + QPointF(0, -radius * 0.45), radius * 0.22);
    for (int i = 0; i < 4; ++i) {
        const double angle = qDegreesToRadians(-160.0 + i * 40.0 + (i >= 2 ? 60.0 : 0));
        star(centre + QPointF(radius * 0.45 * qCos(angle), -radius * 0.45 + radius * 0.3 * qSin(angle) + radius * 0.12),
             radius * 0.08);
    }
    p.setBrush(gold);
    p.drawRect(QRectF(centre.x() - radius * 0.45, centre.y() + radius * 0.05, radius * 0.9, radius * 0.1));
    p.drawRect(QRectF(centre.x() - radius * 0.38, centre.y() + radius * 0.18, radius * 0.76, radius * 0.24));
    p.setBrush(red);
    // The red doorway must follow the gold block it is cut into; both end at 0.42 of the radius
    // below the centre.
    p.drawRect(QRectF(centre.x() - radius * 0.06, centre.y() + radius * 0.26, radius * 0.12, radius * 0.16));
    p.setBrush(gold);
    p.drawRect(QRectF(centre.x() - radius * 0.5, centre.y() + radius * 0.45, radius, radius * 0.08));
}

QImage backFace()
{
    QImage image(339, 217, QImage::Format_RGB32);
    QPainter p(&image);
    guilloche(p, image.size(), QColor(236, 244, 240), QColor(248, 238, 226), 29);
    emblem(p, QPointF(56, 56), 36);
    p.setPen(QColor(40, 40, 40));
    p.setFont(titleFont(17));
    p.drawText(QRectF(110, 26, 220, 26), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("中华人民共和国"));
    p.setFont(titleFont(26));
    p.drawText(QRectF(110, 60, 220, 36), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("居民身份证"));
    // Captions at the label places (window pixels / 1.230, 1.258).
    caption(p, 76, 157, QStringLiteral("签发机关"));
    caption(p, 76, 184, QStringLiteral("有效期限"));
    return image;
}

// The card's back under a magnifying glass, in a 48 x 48 frame.
constexpr int StrictFrame = 48;
// Positions are frame units, scaled by the caller. Antialiasing is set here because drawIcon
// leaves it off at the frame's own size.
void paintStrictIcon(QPainter &p)
{
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(90, 110, 130), 1));
    p.setBrush(QColor(222, 236, 246));
    p.drawRoundedRect(QRectF(2.5, 8.5, 38, 25), 3, 3);
    emblem(p, QPointF(11, 16), 5);
    p.setPen(QPen(QColor(60, 60, 60), 1.5));
    p.drawLine(QPointF(19, 14), QPointF(36, 14));
    p.drawLine(QPointF(19, 19), QPointF(33, 19));
    p.setPen(QPen(CaptionBlue, 1.2));
    p.drawLine(QPointF(7, 26), QPointF(30, 26));
    p.drawLine(QPointF(7, 30), QPointF(26, 30));
    // The glass.
    p.setPen(QPen(QColor(70, 50, 30), 5, Qt::SolidLine, Qt::RoundCap));
    // The handle starts 11.3 from the lens centre and its round cap reaches 2.5 back, so the rim,
    // drawn afterwards, covers the joint.
    p.drawLine(QPointF(36, 36), QPointF(45, 45));
    p.setPen(QPen(QColor(50, 60, 70), 2.5));
    p.setBrush(QColor(200, 230, 255, 110));
    p.drawEllipse(QPointF(28, 28), 10, 10);
}

// A plain application window, in a 32 x 32 frame; crisp at its own size.
constexpr int GenericFrame = 32;
// Sets no antialiasing, which drawIcon adds only when scaling. Half-pixel corners with a pen one
// wide put the border on whole pixels at 32 x 32.
void paintGenericIcon(QPainter &p)
{
    p.setPen(QPen(QColor(40, 60, 100), 1));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(2.5, 4.5, 27, 23));
    p.fillRect(QRectF(3, 5, 26, 5), QColor(40, 90, 170));
    p.fillRect(QRectF(24, 6, 3, 3), QColor(230, 230, 230));
    p.setPen(QColor(150, 160, 175));
    for (int y = 14; y <= 24; y += 4)
        p.drawLine(6, y, 25, y);
}

using IconPainter = void (*)(QPainter &);

QImage drawIcon(IconPainter paint, int frame, int size)
{
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    if (size != frame) {
        p.setRenderHint(QPainter::Antialiasing);
        // Pen widths scale with the shapes: a 48 frame at size 256 grows about 5.33 times, a 32
        // frame at 16 is halved.
        p.scale(double(size) / frame, double(size) / frame);
    }
    paint(p);
    p.end();
    return image;
}

// The window's own icons: the strict build's in 256 colours.
QImage strictIcon()
{
    // ThresholdDither takes the closest colour for each pixel instead of scattering dots, which
    // keeps flat areas even. The theme's PNGs come straight from drawIcon and skip this reduction.
    return drawIcon(paintStrictIcon, StrictFrame, StrictFrame)
        .convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither);
}

QImage genericIcon()
{
    return drawIcon(paintGenericIcon, GenericFrame, GenericFrame);
}

bool saveSvg(IconPainter paint, int frame, const QString &path)
{
    QSvgGenerator svg;
    svg.setFileName(path);
    svg.setSize(QSize(frame, frame));
    svg.setViewBox(QRect(0, 0, frame, frame));
    // completeBaseName drops only the last suffix, giving org.tessvik.Tessvik; baseName would stop
    // at the first dot and give org.
    svg.setTitle(QFileInfo(path).completeBaseName());
    svg.setDescription(QStringLiteral("tessvik"));
    QPainter p(&svg);
    paint(p);
    // If the file cannot be opened, painting never starts and end() returns false, so this check
    // catches a bad path too.
    if (!p.end()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s: scalable\n", qPrintable(path));
    return true;
}

bool save(const QImage &image, const QString &path, const char *format, int quality = -1)
{
    if (image.save(path, format, quality)) {
        std::printf("%s: %dx%d\n", qPrintable(path), image.width(), image.height());
        return true;
    }
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return false;
}

} // namespace

// The desktop icon theme: each program's icon at every size in its own size
// folder, named after the program's desktop entry, plus a scalable one.
bool saveIconTheme(const QDir &hicolor)
{
    const struct
    {
        const char *name;
        IconPainter paint;
        int frame;
    } icons[] = {{"org.tessvik.Tessvik", paintStrictIcon, StrictFrame},
                 {"org.tessvik.TessvikReread", paintGenericIcon, GenericFrame}};
    for (const auto &icon : icons) {
        const QString file = QString::fromLatin1(icon.name);
        for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
            const QString folder = QStringLiteral("%1x%1/apps").arg(size);
            // mkpath runs first because saving an image creates no folders; it also succeeds when
            // the folder is already there. The one argument fills both places, so 16 gives
            // 16x16/apps.
            if (!hicolor.mkpath(folder)
                || !save(drawIcon(icon.paint, icon.frame, size),
                         hicolor.filePath(folder + u'/' + file + QStringLiteral(".png")), "PNG"))
                return false;
        }
        if (!hicolor.mkpath(QStringLiteral("scalable/apps"))
            || !saveSvg(icon.paint, icon.frame,
                        hicolor.filePath(QStringLiteral("scalable/apps/") + file + QStringLiteral(".svg"))))
            return false;
    }
    return true;
}

int main(int argc, char **argv)
{
    // Created before the arguments are counted, as Qt takes its own options, such as -platform,
    // out of argc and argv. Drawing text needs it as well.
    QGuiApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: draw_card_art RESOURCE_DIR ICON_THEME_DIR\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    const QDir hicolor(QString::fromLocal8Bit(argv[2]));
    // Files saved before a failure stay in place. Nothing here creates RESOURCE_DIR, so it must
    // exist, while the theme's folders are made as needed. A failed save exits with 1, wrong usage
    // with 2.
    const bool ok = save(frontFace(), out.filePath(QStringLiteral("BKF.jpg")), "JPEG", 90)
                    && save(backFace(), out.filePath(QStringLiteral("BKB.jpg")), "JPEG", 90)
                    && save(strictIcon(), out.filePath(QStringLiteral("tessvik.png")), "PNG")
                    && save(genericIcon(), out.filePath(QStringLiteral("tessvik-reread.png")), "PNG")
                    && save(strictIcon(), out.filePath(QStringLiteral("tessvik.ico")), "ICO")
                    && save(genericIcon(), out.filePath(QStringLiteral("tessvik-reread.ico")), "ICO")
                    && saveIconTheme(hicolor);
    return ok ? 0 : 1;
}

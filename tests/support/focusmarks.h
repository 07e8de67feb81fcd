#pragma once

#include <QImage>
#include <QRect>
#include <QString>

#include <algorithm>
#include <cmath>

// How plainly a focus mark shows: the relative luminance and contrast ratio
// of WCAG 2, and the pixels of an area that change at that contrast when
// the focus comes.
namespace focusmarks {

inline double luminance(QRgb colour)
{
    const auto channel = [](int value) {
        const double s = value / 255.0;
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(colour)) + 0.7152 * channel(qGreen(colour)) + 0.0722 * channel(qBlue(colour));
}

inline double contrast(QRgb a, QRgb b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The area in device pixels of an image grabbed from a widget.
inline QRect devicePixels(const QImage &image, const QRect &area)
{
    const qreal ratio = image.devicePixelRatio();
    return {QPointF(area.topLeft()).toPoint() * ratio, area.size() * ratio};
}

// Pixels of `pixels` that differ at 3:1 at least between the two looks.
inline int changedPlainly(const QImage &with, const QImage &without, const QRect &pixels)
{
    int plain = 0;
    for (int y = pixels.top(); y <= pixels.bottom(); ++y) {
        for (int x = pixels.left(); x <= pixels.right(); ++x) {
            if (contrast(with.pixel(x, y), without.pixel(x, y)) >= 3.0)
                ++plain;
        }
    }
    return plain;
}

// As many as a line two pixels wide around the area has, but the few where
// a letter's own pixels touch the line.
inline int lineAround(const QImage &image, const QRect &pixels)
{
    const int lineWidth = qRound(2 * image.devicePixelRatio());
    return (2 * lineWidth * (pixels.width() + pixels.height()) - 4 * lineWidth * lineWidth) * 95 / 100;
}

} // namespace focusmarks

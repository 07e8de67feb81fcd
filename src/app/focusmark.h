#pragma once

#include <QProxyStyle>

// Draws the keyboard focus as a plain mark that shows in any palette: a
// line two pixels wide in the colour of the text it surrounds (the selected
// text's colour on a selected row), on buttons, the folder box and the cell
// in hand, whichever way the focus came.
class FocusMarkStyle : public QProxyStyle
{
public:
    static constexpr int kWidth = 2;

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                            const QWidget *widget = nullptr) const override;
    QRect subElementRect(SubElement element, const QStyleOption *option, const QWidget *widget = nullptr) const override;

private:
    static void drawMark(const QStyleOption &option, QPainter *painter);
};

#pragma once

#include <QProxyStyle>

// Draws the keyboard focus as a plain mark that shows in any palette: a
// line two pixels wide in the window's text colour, on buttons, the folder
// box and the cell in hand, whichever way the focus came; on a selected
// row too, where the selected text's colour would melt into the unselected
// rows beside the cell.
//
// One instance serves every widget that asks for it, for the process's life.
class FocusMarkStyle : public QProxyStyle
{
public:
    static constexpr int kWidth = 2;

    // The shared instance, made on first use and owned by the application.
    static FocusMarkStyle *instance();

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

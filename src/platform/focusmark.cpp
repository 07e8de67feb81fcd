#include "focusmark.h"

#include <QApplication>
#include <QPainter>
#include <QPen>
#include <QStyleOption>

FocusMarkStyle *FocusMarkStyle::instance()
{
    // Owned by the application, it outlives every widget drawn with it.
    static FocusMarkStyle *style = [] {
        auto *made = new FocusMarkStyle;
        made->setParent(qApp);
        return made;
    }();
    return style;
}

void FocusMarkStyle::drawMark(const QStyleOption &option, QPainter *painter)
{
    QPen pen(option.palette.color(QPalette::Active, QPalette::Text), kWidth);
    pen.setJoinStyle(Qt::MiterJoin);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    // The pen is centred on the path: inset by half its width, the mark
    // stays inside the rectangle.
    const qreal half = kWidth / 2.0;
    painter->drawRect(QRectF(option.rect).adjusted(half, half, -half, -half));
    painter->restore();
}

void FocusMarkStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                                   const QWidget *widget) const
{
    if (element == PE_FrameFocusRect) {
        drawMark(*option, painter);
        return;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void FocusMarkStyle::drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                                 const QWidget *widget) const
{
    QProxyStyle::drawControl(element, option, painter, widget);
    // Some styles (Fusion) show a focused button only by a tinted frame.
    if (element == CE_PushButton && (option->state & State_HasFocus))
        drawMark(*option, painter);
}

QRect FocusMarkStyle::subElementRect(SubElement element, const QStyleOption *option, const QWidget *widget) const
{
    // Around the whole button, not a smaller rectangle inside it.
    if (element == SE_PushButtonFocusRect)
        return option->rect;
    return QProxyStyle::subElementRect(element, option, widget);
}

void FocusMarkStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex *option,
                                        QPainter *painter, const QWidget *widget) const
{
    QProxyStyle::drawComplexControl(control, option, painter, widget);
    // An editable box shows no focus rectangle either, only a faint frame.
    if (control == CC_ComboBox && (option->state & State_HasFocus))
        drawMark(*option, painter);
}

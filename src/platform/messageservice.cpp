#include "messageservice.h"

#include "apptitle.h"
#include "eventpump.h"
#include "focusmark.h"
#include "latekeys.h"

#include <QAbstractButton>
#include <QMessageBox>

bool QtMessageService::show(MessageStyle style, const QString &text)
{
    QMessageBox box(m_parent);
    box.setWindowTitle(kAppTitle);
    // Plain text: a file name that looks like markup must show as it is.
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    box.setWindowModality(Qt::WindowModal);
    switch (style) {
    case MessageStyle::Warning:
        box.setIcon(QMessageBox::Warning);
        box.setStandardButtons(QMessageBox::Ok);
        break;
    case MessageStyle::Question:
        box.setIcon(QMessageBox::Question);
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        // The platform's standard question: Enter answers Yes, Escape No.
        box.setDefaultButton(QMessageBox::Yes);
        box.setEscapeButton(QMessageBox::No);
        break;
    case MessageStyle::Information:
        box.setIcon(QMessageBox::Information);
        box.setStandardButtons(QMessageBox::Ok);
        break;
    }
    // The focus marked as in the window. A style set on the box would not
    // reach its buttons: each is given it.
    for (QAbstractButton *button : box.buttons())
        button->setStyle(FocusMarkStyle::instance());
    // A key pressed before the box appeared was not meant for it, nor one
    // pressed while it was up for what comes after it.
    LateKeys &lateKeys = LateKeys::instance();
    lateKeys.dropKeysBefore(EventPump::monotonicMs());
    const int answer = box.exec();
    lateKeys.dropKeysBefore(EventPump::monotonicMs());
    return style != MessageStyle::Question || answer == QMessageBox::Yes;
}

#include "messageservice.h"

#include "apptitle.h"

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
    const int answer = box.exec();
    return style != MessageStyle::Question || answer == QMessageBox::Yes;
}

#pragma once

#include <QString>

class QWidget;

enum class MessageStyle { Warning, Question, Information };

// Modal message boxes titled with the app title. Warning and Information
// show OK; Question shows Yes and No.
class MessageService
{
public:
    virtual ~MessageService() = default;
    // True only when a question is answered Yes; the other styles return true.
    virtual bool show(MessageStyle style, const QString &text) = 0;
};

class QtMessageService : public MessageService
{
public:
    explicit QtMessageService(QWidget *parent) : m_parent(parent) {}
    bool show(MessageStyle style, const QString &text) override;

private:
    QWidget *m_parent;
};

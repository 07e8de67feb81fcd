#pragma once

#include <QCoreApplication>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTextStream>

#include <functional>
#include <memory>
#include <vector>

// Copies of the program that open the settings and save them at once, round
// after round. Each copy is the test executable started again in a mode of
// its own: a process of its own, with its own QSettings cache, as a second
// window of the program is. A round lets every copy open (read) first, then
// tells all of them to save together, so that every save starts from what
// was there before any of them wrote: the case where a save can lose what
// another wrote.
namespace programsatonce {

inline const char *const kMode = "--as-a-program-saving-at-once";

// The copy's side: runs until its input ends. `open` reads the settings for a
// round; `save` writes them and says whether the save reported success.
inline int serve(const std::function<void(int round)> &open, const std::function<bool()> &save)
{
    QTextStream in(stdin);
    QTextStream out(stdout);
    QString line;
    while (in.readLineInto(&line)) {
        if (line.startsWith(QLatin1String("open "))) {
            open(line.mid(5).toInt());
            out << "opened" << Qt::endl;
        } else if (line == QLatin1String("save")) {
            out << (save() ? "saved" : "failed") << Qt::endl;
        }
    }
    return 0;
}

class Programs
{
public:
    // Starts `count` copies; copy i (1-based) gets kMode, i, then `arguments`,
    // and `temporaryFolder`, when given, as its temporary folder.
    Programs(int count, const QStringList &arguments, const QString &temporaryFolder = {})
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (!temporaryFolder.isEmpty()) {
            environment.insert(QStringLiteral("TMPDIR"), temporaryFolder);
            environment.insert(QStringLiteral("TMP"), temporaryFolder);
            environment.insert(QStringLiteral("TEMP"), temporaryFolder);
        }
        for (int i = 1; i <= count; ++i) {
            auto program = std::make_unique<QProcess>();
            program->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            program->setProcessEnvironment(environment);
            program->start(QCoreApplication::applicationFilePath(),
                           QStringList{QString::fromLatin1(kMode), QString::number(i)} + arguments);
            m_programs.push_back(std::move(program));
        }
    }
    ~Programs()
    {
        for (const auto &program : m_programs) {
            program->closeWriteChannel();
            if (!program->waitForFinished(30000))
                program->kill();
        }
    }
    Programs(const Programs &) = delete;
    Programs &operator=(const Programs &) = delete;

    // One round: every copy opens, then all save at once. The copies' answers
    // ("saved" or "failed"), or an empty list when one did not answer.
    QStringList round(int number)
    {
        if (!tellAll(QStringLiteral("open %1").arg(number), QStringLiteral("opened")))
            return {};
        QStringList answers;
        for (const auto &program : m_programs)
            program->write("save\n");
        for (const auto &program : m_programs) {
            const QString answer = nextLine(*program);
            if (answer.isEmpty())
                return {};
            answers << answer;
        }
        return answers;
    }

private:
    bool tellAll(const QString &line, const QString &expected)
    {
        for (const auto &program : m_programs)
            program->write((line + u'\n').toUtf8());
        for (const auto &program : m_programs) {
            if (nextLine(*program) != expected)
                return false;
        }
        return true;
    }

    // The generous bound only keeps a broken copy from hanging the suite.
    static QString nextLine(QProcess &program)
    {
        while (!program.canReadLine()) {
            if (!program.waitForReadyRead(60000))
                return {};
        }
        return QString::fromUtf8(program.readLine()).trimmed(); // "\r\n" on Windows
    }

    std::vector<std::unique_ptr<QProcess>> m_programs;
};

} // namespace programsatonce

#include "core/common/ConsolePassword.h"

#include "core/common/AppError.h"

#include <QStringDecoder>

#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <termios.h>
#include <unistd.h>
#endif

// Turns the console's echo off for its lifetime, where there is a console.
class EchoOff
{
public:
    EchoOff()
    {
#ifdef Q_OS_WIN
        m_input = GetStdHandle(STD_INPUT_HANDLE);
        m_active = m_input != INVALID_HANDLE_VALUE && GetConsoleMode(m_input, &m_mode)
            && SetConsoleMode(m_input, m_mode & ~DWORD(ENABLE_ECHO_INPUT));
#else
        m_active = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &m_mode) == 0;
        if (m_active) {
            termios quiet = m_mode;
            quiet.c_lflag &= ~tcflag_t(ECHO);
            m_active = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
        }
#endif
    }
    ~EchoOff()
    {
        if (!m_active)
            return;
#ifdef Q_OS_WIN
        SetConsoleMode(m_input, m_mode);
#else
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &m_mode);
#endif
        std::fputs("\n", stderr);
    }
    EchoOff(const EchoOff &) = delete;
    EchoOff &operator=(const EchoOff &) = delete;

private:
    bool m_active = false;
#ifdef Q_OS_WIN
    HANDLE m_input = nullptr;
    DWORD m_mode = 0;
#else
    termios m_mode{};
#endif
};

// No database takes a NUL in a password, and a program reading one would
// see another password than was given: refused before anything is sent.
static void refuseNul(QString &password)
{
    if (password.contains(QChar(0))) {
        password.fill(QChar(u'x'));
        throw AppError(QStringLiteral("Parola primita contine caracterul NUL, pe care o parola nu il poate avea; "
                                      "nu s-a trimis si nu s-a pastrat nimic."));
    }
}

std::optional<QString> readPasswordFromConsole(const QString &prompt)
{
    std::fputs(prompt.toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
#ifdef Q_OS_WIN
    // A console gives the characters as typed, whatever its code page.
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (input != INVALID_HANDLE_VALUE && GetConsoleMode(input, &mode)) {
        const EchoOff quiet;
        std::wstring typed(1024, L'\0');
        DWORD count = 0;
        if (!ReadConsoleW(input, typed.data(), DWORD(typed.size()), &count, nullptr))
            return std::nullopt;
        typed.resize(count);
        while (!typed.empty() && (typed.back() == L'\n' || typed.back() == L'\r'))
            typed.pop_back();
        QString password = QString::fromStdWString(typed);
        std::fill(typed.begin(), typed.end(), L'\0');
        refuseNul(password);
        return password;
    }
#endif
    std::string line;
    bool read = false;
    {
        const EchoOff quiet;
        read = bool(std::getline(std::cin, line));
    }
    if (!read)
        return std::nullopt;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    // Piped or typed into a terminal, the password is UTF-8 on every system
    // (a Windows code page would store another password than the one given).
    std::string_view text(line);
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString password = utf8.decode(QByteArrayView(text.data(), qsizetype(text.size())));
    std::fill(line.begin(), line.end(), '\0');
    if (utf8.hasError()) {
        password.fill(QChar(0));
        throw AppError(QStringLiteral("Parola primita nu este text UTF-8; nu s-a pastrat nimic."));
    }
    refuseNul(password);
    return password;
}

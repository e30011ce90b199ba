/*
 * Turns a shell command line into a list of normalised texts and tests them against a short list
 * of regular expressions. splitLine cuts a line into simple commands and substitution texts;
 * Analysis peels the wrappers off each command and goes back to its line method, one level deeper,
 * for a text that is a command line itself. The results gather in Analysis::forms, whose first
 * entry is the whole line with white space folded. denied depends on that position, since it
 * matches entry 0 anywhere but later entries only at their start. Nesting beyond maxDepth makes
 * denied refuse, whatever the forms hold.
 */
#include "services/agents/command_rules.h"

#include <QDir>
#include <QRegularExpression>
#include <QSet>

namespace CommandRules {

namespace {

// Deeper nesting than this ("sh -c" in "sh -c" in …) is refused outright.
constexpr int maxDepth = 8;

// The forms built by git, push and rm below are spelled to fit these patterns: "git push --force",
// "git push origin main", "git reset --hard", "rm -rf /". A change on one side needs the same
// change on the other.
const QList<QRegularExpression> &rules()
{
    static const QList<QRegularExpression> list{
        QRegularExpression(QStringLiteral("(^|[;&|] *)sudo\\b")),
        QRegularExpression(QStringLiteral("\\bgit push\\b.*(--force\\b|-f\\b)")),
        QRegularExpression(QStringLiteral("\\bgit push( -u)? origin (main|dev|prod)\\b")),
        QRegularExpression(QStringLiteral("\\bgit reset --hard\\b")),
        QRegularExpression(QStringLiteral("\\brm -rf? +(/|~)( |$)")),
    };
    return list;
}

// One command line cut into simple commands of words, quoting undone.
struct Split
{
    // Each entry has at least one word, since endCommand drops empty commands.
    QList<QStringList> commands;
    // The texts of $(…) and `…`, which run as commands of their own.
    QStringList substitutions;
};

// The text of a $( … ) starting after "$(" at i; i ends after the ")".
QString substitutionAt(const QString &line, qsizetype &i)
{
    const qsizetype start = i;
    int depth = 1;
    QChar quote;
    // Parentheses count only outside quotes: after "$(" the text echo ")" ) ends at the second
    // parenthesis, because the first one is quoted.
    for (; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
            else if (c == u'\\' && quote == u'"')
                ++i;
            continue;
        }
        // An escaped character is stepped over, so \) neither closes nor counts.
        if (c == u'\\') {
            ++i;
        } else if (c == u'\'' || c == u'"') {
            quote = c;
        } else if (c == u'(') {
            // In "a $(b) c)" the depth runs 1, 2, 1, 0 and the result is "a $(b) c". The inner
            // substitution stays in the text and is found when that text is split in turn.
            ++depth;
        } else if (c == u')' && --depth == 0) {
            ++i;
            return line.mid(start, i - 1 - start);
        }
    }
    // Without a closing parenthesis the rest of the line is the text. A trailing backslash can
    // leave i one past the end, so callers must compare with < and not with !=.
    return line.mid(start);
}

// The text of a `…` starting after the backtick at i; i ends after the closing one.
QString backticksAt(const QString &line, qsizetype &i)
{
    QString out;
    for (; i < line.size(); ++i) {
        const QChar c = line.at(i);
        // The backslash is dropped and the next character kept, so \` inside becomes a plain
        // backtick. Nested backticks thus show up as a substitution when the returned text is
        // split again. A backslash at the very end has no partner and is kept.
        if (c == u'\\' && i + 1 < line.size()) {
            out += line.at(++i);
        } else if (c == u'`') {
            ++i;
            return out;
        } else {
            out += c;
        }
    }
    return out;
}

// One pass over the line, in which each branch moves i past what it has read. For a "b c"; d > f
// the commands are [a, b c] and [d]: the quotes are undone, ";" ends the first command and f is
// dropped as a redirection target.
Split splitLine(const QString &line)
{
    Split split;
    QStringList words;
    QString word;
    // Kept apart from word being empty, so that a quoted empty argument ('') still counts as a
    // word.
    bool inWord = false;
    bool dropNext = false; // the next word is a redirection target
    const auto endWord = [&] {
        if (inWord) {
            // Only a real word uses up dropNext, so blanks between the operator and its target
            // change nothing.
            if (dropNext)
                dropNext = false;
            else
                words << word;
        }
        word.clear();
        inWord = false;
    };
    const auto endCommand = [&] {
        endWord();
        // A redirection with no target must not swallow the first word of the next command.
        dropNext = false;
        if (!words.isEmpty())
            split.commands << words;
        words.clear();
    };
    const qsizetype n = line.size();
    for (qsizetype i = 0; i < n;) {
        const QChar c = line.at(i);
        if (c == u'\\') {
            // A backslash before a line break is a continuation: both vanish and the word goes on,
            // so "su", backslash, line break, "do" reads as sudo.
            if (i + 1 < n && line.at(i + 1) != u'\n') {
                word += line.at(i + 1);
                inWord = true;
            }
            i += 2;
        } else if (c == u'\'') {
            const qsizetype close = line.indexOf(u'\'', i + 1);
            // An unclosed quote takes the rest of the line as its text.
            const qsizetype end = close < 0 ? n : close;
            word += line.mid(i + 1, end - i - 1);
            inWord = true;
            i = end + 1;
        } else if (c == u'"') {
            inWord = true;
            // Between double quotes a backslash escapes only $, `, ", itself and a line break;
            // before other characters it stays as text. Substitutions still run here, unlike
            // between single quotes, so they are collected as well.
            for (++i; i < n && line.at(i) != u'"';) {
                const QChar d = line.at(i);
                if (d == u'\\' && i + 1 < n && QStringLiteral("$`\"\\\n").contains(line.at(i + 1))) {
                    if (line.at(i + 1) != u'\n')
                        word += line.at(i + 1);
                    i += 2;
                } else if (d == u'$' && i + 1 < n && line.at(i + 1) == u'(') {
                    i += 2;
                    split.substitutions << substitutionAt(line, i);
                    // The placeholder keeps the argument's place in the command while the text
                    // behind it is analysed on its own: rm -rf "$(x)" gives the words rm, -rf and
                    // $().
                    word += QStringLiteral("$()");
                } else if (d == u'`') {
                    ++i;
                    split.substitutions << backticksAt(line, i);
                    word += QStringLiteral("$()");
                } else {
                    word += d;
                    ++i;
                }
            }
            ++i;
        } else if (c == u'$' && i + 1 < n && line.at(i + 1) == u'(') {
            i += 2;
            split.substitutions << substitutionAt(line, i);
            word += QStringLiteral("$()");
            inWord = true;
        } else if (c == u'`') {
            ++i;
            split.substitutions << backticksAt(line, i);
            word += QStringLiteral("$()");
            inWord = true;
        } else if (c == u'#' && !inWord) {
            // "#" opens a comment only at the start of a word, so a#b stays one word. The line
            // break is left unread, because it still has to end the command on the next turn.
            while (i < n && line.at(i) != u'\n')
                ++i;
        } else if (c == u' ' || c == u'\t') {
            endWord();
            ++i;
        } else if (c == u'\n' || c == u'\r' || c == u';' || c == u'&' || c == u'|' || c == u'(' || c == u')') {
            // Parentheses separate too, so the body of a subshell yields its own commands. "&&"
            // and "||" come through here twice; the second time there are no words and nothing is
            // added.
            endCommand();
            ++i;
        } else if (c == u'<' || c == u'>') {
            // A file descriptor number before the operator is not a word.
            static const QRegularExpression digits(QStringLiteral("^\\d+$"));
            // In "x 2>err y" the 2 belongs to the operator and the words are x and y. In "x 2
            // >err" the blank has already ended the word, so the 2 stays an argument.
            if (inWord && digits.match(word).hasMatch()) {
                word.clear();
                inWord = false;
            }
            endWord();
            // Takes operators such as ">>", ">&" and ">|" in one go. For "2>&1" this leaves the 1
            // as the target, which is then dropped.
            while (i < n && (line.at(i) == u'<' || line.at(i) == u'>' || line.at(i) == u'&' || line.at(i) == u'|'))
                ++i;
            dropNext = true;
        } else {
            word += c;
            inWord = true;
            ++i;
        }
    }
    // The end of the line closes the last word and command just as a separator would.
    endCommand();
    return split;
}

// Without a slash lastIndexOf gives -1, so mid(0) returns the whole name; "/usr/bin/git" gives
// "git".
QString baseName(const QString &program)
{
    return program.mid(program.lastIndexOf(u'/') + 1);
}

bool isAssignment(const QString &word)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*="));
    return re.match(word).hasMatch();
}

// Skips the options of a wrapper from words[i]: flags, options that take a
// separate argument (withArgument, by letter for short clusters and by name
// for long ones) and "--". Returns the index of the first operand.
qsizetype skipOptions(const QStringList &words, qsizetype i, const QString &shortWithArgument,
                      const QStringList &longWithArgument = {})
{
    // With "u" as the letter that takes an argument, "-u root -n sh" steps over -u and root, then
    // -n, and returns the index of sh. A lone "-" counts as an operand.
    while (i < words.size()) {
        const QString &w = words.at(i);
        if (w == QLatin1String("--"))
            return i + 1;
        if (w.size() < 2 || !w.startsWith(u'-'))
            return i;
        if (w.startsWith(QLatin1String("--"))) {
            ++i;
            // "--user=x" carries its value in the same word, while "--user x" takes up two.
            if (!w.contains(u'=') && longWithArgument.contains(w))
                ++i;
            continue;
        }
        ++i;
        // The first letter that takes an argument ends the cluster. In "-uroot" the rest of the
        // word is the value; in "-nu" the value is the next word.
        for (qsizetype k = 1; k < w.size(); ++k) {
            if (shortWithArgument.contains(w.at(k))) {
                if (k + 1 == w.size())
                    ++i; // the argument is the next word
                break;
            }
        }
    }
    // May lie past words.size() when the last option lacks its argument, so the result needs a
    // range check before it is used as an index.
    return i;
}

// Meant for one command line per instance, since forms only grows and tooDeep is never cleared.
// line and simple call each other, and the depth they hand on is what bounds the recursion.
class Analysis
{
public:
    QStringList forms;
    bool tooDeep = false;

    void line(const QString &text, int depth)
    {
        // Tested before splitting, so the recursion really stops here. The line as typed has depth
        // 0; depth 8 is still analysed and depth 9 sets tooDeep.
        if (depth > maxDepth) {
            tooDeep = true;
            return;
        }
        const Split split = splitLine(text);
        for (const QStringList &command : split.commands)
            simple(command, depth);
        // A substitution is a command line of its own and so costs a level, while the simple
        // commands above belong to this text and keep its depth.
        for (const QString &inner : split.substitutions)
            line(inner, depth + 1);
    }

private:
    // The simple command from its program on, the program by its name.
    void record(const QStringList &words, qsizetype from)
    {
        if (from >= words.size())
            return;
        // The words are joined by single blanks, so "/usr/bin/git   push" becomes "git push", and
        // an argument that held blanks can no longer be told from several arguments.
        QStringList command = words.mid(from);
        command.first() = baseName(command.first());
        forms << command.join(u' ');
    }

    void simple(const QStringList &words, int depth)
    {
        // splitLine knows no shell grammar: "if sudo x; then y" arrives as [if sudo x] and [then
        // y]. Skipping these words brings the real program to the front.
        static const QSet<QString> reserved{"!",    "{",  "}",     "then",  "do",     "else",
                                            "elif", "if", "while", "until", "builtin"};
        static const QSet<QString> shells{"sh", "bash", "dash", "zsh", "ksh", "mksh", "ash"};
        qsizetype i = 0;
        // Each turn peels one wrapper. "sudo env A=1 git push" records "sudo env A=1 git push",
        // then "env A=1 git push", then "git push"; the assignment after env is skipped at the top
        // of the next turn.
        while (i < words.size()) {
            while (i < words.size() && (reserved.contains(words.at(i)) || isAssignment(words.at(i))))
                ++i;
            if (i >= words.size())
                return;
            // Recorded before the wrapper is peeled, because a wrapper such as sudo is itself the
            // subject of a rule.
            record(words, i);
            const QString program = baseName(words.at(i));
            if (program == QLatin1String("env")) {
                const qsizetype start = i + 1;
                // -S splits its argument into a command line of its own.
                for (qsizetype k = start; k < words.size() && words.at(k).startsWith(u'-'); ++k) {
                    // The words after -S are joined and split afresh, so quoting that survived the
                    // first split is undone now.
                    if (words.at(k) == QLatin1String("-S") || words.at(k) == QLatin1String("--split-string"))
                        return line(words.mid(k + 1).join(u' '), depth + 1);
                    // 15 is the length of "--split-string=". The words that follow are appended
                    // because they belong to the same inner command.
                    if (words.at(k).startsWith(QLatin1String("--split-string=")))
                        return line(words.at(k).mid(15) + u' ' + words.mid(k + 1).join(u' '), depth + 1);
                }
                i = skipOptions(words, start, QStringLiteral("uCP"), {"--unset", "--chdir"});
            } else if (program == QLatin1String("sudo")) {
                i = skipOptions(words, i + 1, QStringLiteral("ugCDhprtTU"),
                                {"--user", "--group", "--close-from", "--chdir", "--host", "--prompt", "--role",
                                 "--type", "--command-timeout", "--other-user"});
            } else if (program == QLatin1String("nohup") || program == QLatin1String("setsid")
                       || program == QLatin1String("time") || program == QLatin1String("exec")) {
                i = skipOptions(words, i + 1, QStringLiteral("a"));
            } else if (program == QLatin1String("command")) {
                // "command -v x" only looks x up.
                const qsizetype next = skipOptions(words, i + 1, QString());
                // Ends the walk with just the "command …" form recorded, so "command -v sudo" adds
                // no form that starts with sudo.
                for (qsizetype k = i + 1; k < next; ++k)
                    if (words.at(k).contains(u'v') || words.at(k).contains(u'V'))
                        return;
                i = next;
            } else if (program == QLatin1String("xargs")) {
                i = skipOptions(words, i + 1, QStringLiteral("adEILnPs"),
                                {"--arg-file", "--delimiter", "--eof", "--replace", "--max-lines", "--max-args",
                                 "--max-procs", "--max-chars", "--process-slot-var"});
            } else if (program == QLatin1String("nice")) {
                i = skipOptions(words, i + 1, QStringLiteral("n"), {"--adjustment"});
            } else if (program == QLatin1String("timeout")) {
                // The extra 1 steps over the duration, which is timeout's first operand: "timeout
                // -k 5 10 git push" goes on at git.
                i = skipOptions(words, i + 1, QStringLiteral("sk"), {"--signal", "--kill-after"}) + 1;
            } else if (program == QLatin1String("eval")) {
                // eval joins its arguments with blanks and reads the result as a new line, so a
                // quoted "a; b" becomes two commands here.
                return line(words.mid(i + 1).join(u' '), depth + 1);
            } else if (shells.contains(program)) {
                return shell(words, i, depth);
            } else {
                // No wrapper is left, so this is the command that does the work. record has
                // already stored it as written, and canonical may add further spellings.
                canonical(words.mid(i));
                return;
            }
        }
    }

    // "sh -c 'text'": the text is a command line of its own.
    void shell(const QStringList &words, qsizetype i, int depth)
    {
        bool command = false;
        // A "c" only sets the flag, since more options may follow it; the text is the first
        // operand. "bash -c -e 'x'" and "bash -ec 'x'" both lead to x, and words after the text
        // are ignored.
        for (++i; i < words.size(); ++i) {
            const QString &w = words.at(i);
            if (w == QLatin1String("--")) {
                ++i;
                break;
            }
            if (w.size() < 2 || (!w.startsWith(u'-') && !w.startsWith(u'+')))
                break;
            if (w.startsWith(QLatin1String("--"))) {
                if (w == QLatin1String("--rcfile") || w == QLatin1String("--init-file"))
                    ++i;
                continue;
            }
            if (w.mid(1).contains(u'c'))
                command = true;
            // An "o" or "O" takes its option name from the next word, as in "bash -o pipefail -c
            // 'x'". Without this step pipefail would pass for the command text.
            if (w.mid(1).contains(u'o') || w.mid(1).contains(u'O'))
                ++i;
        }
        // Without "c" the operand names a script file, whose contents are not read.
        if (command && i < words.size())
            line(words.at(i), depth + 1);
    }

    // git without its global options, a push by refspec and rm's spellings.
    void canonical(const QStringList &words)
    {
        const QString program = baseName(words.first());
        if (program == QLatin1String("git"))
            git(words);
        else if (program == QLatin1String("rm"))
            rm(words);
    }

    void git(const QStringList &words)
    {
        static const QStringList withArgument{"-C",          "-c",           "--git-dir",      "--work-tree",
                                              "--namespace", "--config-env", "--super-prefix", "--attr-source",
                                              "--exec-path"};
        qsizetype i = 1;
        // Options in the list take the next word along, so "git -C dir -c a=b push" stops at push.
        // A value written with "=" is part of the same word and needs no extra step.
        while (i < words.size() && words.at(i).startsWith(u'-')) {
            const QString &w = words.at(i);
            ++i;
            if (withArgument.contains(w) && w != QLatin1String("--exec-path"))
                ++i;
        }
        if (i >= words.size())
            return;
        const QStringList rest = words.mid(i);
        // "git -C dir push -f" becomes "git push -f", which lets the rules expect the subcommand
        // right after git.
        forms << QStringLiteral("git ") + rest.join(u' ');
        const QString sub = rest.first();
        // A hard reset is respelled because the rule wants --hard directly after reset, while "git
        // reset -q --hard" has another option between them.
        if (sub == QLatin1String("push"))
            push(rest.mid(1));
        else if (sub == QLatin1String("reset") && rest.contains(QStringLiteral("--hard")))
            forms << QStringLiteral("git reset --hard");
    }

    void push(const QStringList &args)
    {
        static const QStringList withArgument{"-o", "--push-option", "--repo", "--receive-pack", "--exec"};
        bool force = false;
        bool remove = false;
        QStringList operands;
        for (qsizetype i = 0; i < args.size(); ++i) {
            const QString &w = args.at(i);
            if (w == QLatin1String("--")) {
                operands << args.mid(i + 1);
                break;
            }
            if (withArgument.contains(w)) {
                ++i;
            } else if (w.startsWith(QLatin1String("--"))) {
                // The prefix test also takes in --force-with-lease and --force-if-includes, so
                // these count as forced pushes too.
                force = force || w.startsWith(QLatin1String("--force")) || w == QLatin1String("--mirror");
                remove = remove || w == QLatin1String("--delete");
            } else if (w.startsWith(u'-') && w.size() > 1) {
                // Short options may be clustered, so "-uf" forces as well.
                force = force || w.contains(u'f');
                remove = remove || w.contains(u'd');
                // A cluster ending in "o" takes the next word as its value; otherwise that value
                // would be read as the remote or a refspec.
                if (w.endsWith(u'o'))
                    ++i;
            } else {
                operands << w;
            }
        }
        if (force)
            forms << QStringLiteral("git push --force");
        if (operands.isEmpty())
            return;
        const QString remote = operands.first();
        // The first operand is the remote and the others are refspecs, so "git push origin" alone
        // adds no target form.
        for (QString refspec : operands.mid(1)) {
            if (refspec.startsWith(u'+')) {
                refspec.remove(0, 1);
                forms << QStringLiteral("git push --force");
            }
            // Keeps the part after the last colon: "HEAD:refs/heads/main" gives "refs/heads/main"
            // and, with the 11 characters of "refs/heads/" removed, "git push origin main".
            // Without a colon the whole refspec is the target, and with --delete it is taken as it
            // stands.
            QString target = remove ? refspec : refspec.mid(refspec.lastIndexOf(u':') + 1);
            if (target.startsWith(QLatin1String("refs/heads/")))
                target.remove(0, 11);
            forms << QStringLiteral("git push ") + remote + u' ' + target;
        }
    }

    void rm(const QStringList &words)
    {
        bool recursive = false;
        bool force = false;
        bool options = true;
        // Options may follow the paths, as in "rm / -rf", so paths are collected first and judged
        // only once all words are read.
        QStringList targets;
        for (const QString &w : words.mid(1)) {
            // After "--" a word with a dash is a path, which is why the option tests all ask for
            // this flag.
            if (options && w == QLatin1String("--")) {
                options = false;
            } else if (options && w.startsWith(QLatin1String("--"))) {
                recursive = recursive || w == QLatin1String("--recursive");
                force = force || w == QLatin1String("--force");
            } else if (options && w.startsWith(u'-') && w.size() > 1) {
                recursive = recursive || w.contains(u'r') || w.contains(u'R');
                force = force || w.contains(u'f');
            } else {
                targets << w;
            }
        }
        if (!recursive)
            return;
        // Each target gets a form of its own: "rm -rf a /" adds "rm -rf /" although the root is
        // not the first path.
        for (const QString &target : std::as_const(targets)) {
            const QString folder = rootOrHome(target);
            if (!folder.isEmpty())
                forms << QStringLiteral("rm -r") + (force ? QStringLiteral("f ") : QStringLiteral(" ")) + folder;
        }
    }

    // "/" or "~" when the path names the root or home folder (or everything
    // in it), else "".
    static QString rootOrHome(QString path)
    {
        // The variable must be the whole path or be followed by a slash, so "$HOMEWORK/x" is left
        // alone.
        for (const QString &home : {QStringLiteral("${HOME}"), QStringLiteral("$HOME")})
            if (path == home || path.startsWith(home + u'/'))
                path = u'~' + path.mid(home.size());
        // "~name" is not taken for the home folder; only "~" itself or "~/…" is.
        const bool home = path == QLatin1String("~") || path.startsWith(QLatin1String("~/"));
        if (!home && !path.startsWith(u'/'))
            return {};
        // cleanPath resolves "..", so "/usr/.." comes out as "/". For the home folder "~" is
        // swapped for "/", which lets one test below serve both cases.
        QString rest = QDir::cleanPath(home ? u'/' + path.mid(1) : path);
        static const QRegularExpression everything(QStringLiteral("(/(\\*|\\.\\*|\\.))+/?$"));
        rest.remove(everything);
        if (!rest.isEmpty() && rest != QLatin1String("/"))
            return {};
        return home ? QStringLiteral("~") : QStringLiteral("/");
    }
};

Analysis analyse(const QString &command)
{
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    QString folded = command;
    folded.replace(spaces, QStringLiteral(" "));
    Analysis analysis;
    analysis.forms << folded.trimmed();
    // Gets the original and not the folded text: line breaks separate commands, and folding would
    // turn them into blanks.
    analysis.line(command, 0);
    return analysis;
}

} // namespace

QStringList forms(const QString &command)
{
    return analyse(command).forms;
}

bool denied(const QString &command)
{
    const Analysis analysis = analyse(command);
    // The analysis stopped early, so the forms collected are incomplete and can't settle the
    // question.
    if (analysis.tooDeep)
        return true;
    // The command as written: a rule may match anywhere. A simple command
    // or canonical form: the rule must match at its program.
    for (qsizetype i = 0; i < analysis.forms.size(); ++i)
        for (const QRegularExpression &re : rules()) {
            const auto m = re.match(analysis.forms.at(i));
            // "echo 'git' push -f" shows the difference: the quotes keep entry 0 from matching,
            // and in the form "echo git push -f" the match starts at 5, so echo's arguments don't
            // count as a push.
            if (m.hasMatch() && (i == 0 || m.capturedStart() == 0))
                return true;
        }
    return false;
}

} // namespace CommandRules

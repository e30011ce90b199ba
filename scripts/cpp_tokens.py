"""C++ tokens for the scripts that read code.

Reads a source as the compiler's lexer does for what the checks need:
comments (a `//` comment goes on over a backslash-newline), string and
character literals with their prefixes (`u'\\n'`, `U"…"`, `L'x'`, `u8"…"`),
raw strings with any delimiter (`R"x(…)x"`, `u8R"(…)"`), numbers with
digit separators (`1'000'000`, `0x1'FFu`), identifiers and punctuation. A
literal never runs past the end of its line (a lone quote is punctuation),
so a source the lexer misreads loses at most that line.

    tokens(text)   [Token(kind, start, end)], kind one of comment, string,
                   char, number, ident, punct
    blank(text)    text with comments and the insides of literals turned to
                   spaces; offsets and line breaks kept, so a check can match
                   patterns on code alone and count lines in the original
    python3 scripts/cpp_tokens.py FILE   prints "line kind text" a token a line
                                         (a line break in a token shown as U+21B5)
"""
import collections
import re
import sys

Token = collections.namedtuple('Token', 'kind start end')

_PREFIX = r'(?:u8|[uUL])?'
_IDENT = r'[^\W\d]\w*'
_NUMBER = r"\.?\d(?:[eEpP][+-]|'(?=\w)|[\w.])*"
# A run of code holding no comment or literal: identifiers (none that is a
# literal's prefix), numbers (whose quotes are digit separators), the rest.
_CODE = (r'(?:(?!' + _PREFIX + r'R?["\'])' + _IDENT + r'|' + _NUMBER + r'|[^\w"\'/]+|/(?![/*]))+')
_LEXER = re.compile(
    r'(?P<comment>//(?:\\\r?\n|[^\n])*|/\*[\s\S]*?(?:\*/|\Z))'
    r'|(?P<raw>' + _PREFIX + r'R"(?P<delim>[^()\\\s"]{0,16})\([\s\S]*?\)(?P=delim)")'
    r'|(?P<string>' + _PREFIX + r'"(?:[^"\\\n]|\\[\s\S])*")'
    r'|(?P<char>' + _PREFIX + r"'(?:[^'\\\n]|\\[\s\S])+')"
    r'|(?P<code>' + _CODE + r')'
    r'|(?P<stray>[\s\S])')
_CODE_TOKEN = re.compile(r'(?P<number>' + _NUMBER + r')|(?P<ident>' + _IDENT + r')|(?P<punct>\S)')
# What a literal keeps of itself in blank(): its prefix and quotes.
_OPENING = re.compile(_PREFIX + r'R?["\']')


def tokens(text):
    out = []
    for m in _LEXER.finditer(text):
        kind = m.lastgroup
        if kind == 'code':
            for c in _CODE_TOKEN.finditer(text, m.start(), m.end()):
                out.append(Token(c.lastgroup, c.start(), c.end()))
        elif kind == 'stray':
            if not text[m.start()].isspace():
                out.append(Token('punct', m.start(), m.end()))
        else:
            out.append(Token('string' if kind == 'raw' else kind, m.start(), m.end()))
    return out


def _spaces(piece):
    return re.sub(r'[^\n]', ' ', piece)


def blank(text):
    parts = []
    done = 0
    for m in _LEXER.finditer(text):
        kind = m.lastgroup
        if kind in ('code', 'stray'):
            continue
        start, end = m.start(), m.end()
        parts.append(text[done:start])
        if kind == 'comment':
            parts.append(_spaces(text[start:end]))
        else:
            head = _OPENING.match(text, start).end()
            parts.append(text[start:head] + _spaces(text[head:end - 1]) + text[end - 1])
        done = end
    parts.append(text[done:])
    return ''.join(parts)


def main(argv):
    if len(argv) != 1:
        print('usage: cpp_tokens.py FILE', file=sys.stderr)
        return 2
    with open(argv[0], encoding='utf-8', errors='replace') as f:
        text = f.read()
    for t in tokens(text):
        piece = text[t.start:t.end].replace('\n', '\u21b5')
        print(f'{text.count(chr(10), 0, t.start) + 1} {t.kind} {piece}')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))

#!/usr/bin/env python3
"""Checks that no command line the documentation offers for pasting hands vtset a bare ? or #.

Unquoted, ? is a file name pattern (with a file named D in the directory, `vtset ... ?` runs
`vtset ... D` and deletes the unit's data) and # starts a comment (the action never arrives).
Every example must write '?' and '#'; an address in brackets (IPv6) is quoted as well, since
brackets are a pattern too (and zsh refuses a pattern that matches nothing).

Read as examples: the shell lines of the Markdown files (code blocks, and inline code that
starts with a command), the man pages' EXAMPLES, and the commands in the scripts' comments
(inline code and what follows "e.g."). A command is vtset (any path to it) or tools/demo.sh,
which hands its arguments on. Lines are read the way the shell reads them, so a comment that
explains a command is a comment; a comment that is only a letter or two (`vtset 2 9600 #`)
is an action the shell swallowed. Text the program prints, such as its usage, is quoted in
blocks marked `text` and is not read.

    tools/check_doc_examples.py            check the repository, list every fault, exit 1 on any
    tools/check_doc_examples.py --self-test
"""
import os
import re
import shlex
import sys

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
COMMANDS = ("vtset", "demo.sh")
WRAPPERS = ("sudo", "exec", "env", "nohup", "command", "time")
GLOB = "?*["
OPERATORS = ("&&", "||", ";;", "|", "&", ";", "(", ")")
REDIRECTS = ("<<<", "<<", ">>", "<&", ">&", "<", ">")


class Word:
    """A shell word: its text after quote removal, and the indexes of characters that stood
    outside any quotes (only those can be patterns)."""

    def __init__(self):
        self.text = ""
        self.bare = set()

    def add(self, ch, bare):
        if bare:
            self.bare.add(len(self.text))
        self.text += ch

    def bare_pattern(self):
        return any(self.text[i] in GLOB for i in self.bare)


def lex(line):
    """Splits one line as the shell does: words (with their quoting), operators and the
    comment. shlex gives the words; its quote-keeping mode (posix=False) shows which
    characters stood bare, so each word is read again here character by character."""
    tokens, comment = [], None
    lexer = shlex.shlex(line, posix=False, punctuation_chars=";&|()<>")
    lexer.commenters = ""
    lexer.whitespace_split = True
    try:
        raw = list(lexer)
    except ValueError:  # an open quote: not a line the shell would run as it stands
        return [], None
    for i, tok in enumerate(raw):
        if tok.startswith("#"):
            # A # that begins a word starts a comment running to the end of the line.
            comment = line[_offset(line, raw, i):]
            break
        if tok and all(c in ";&|()<>" for c in tok):
            tokens.append(tok)
            continue
        tokens.append(_word(tok))
    return tokens, comment


def _offset(line, raw, index):
    # Where the index-th token starts in the line: the tokens are in order, so search on.
    pos = 0
    for tok in raw[:index]:
        pos = line.index(tok, pos) + len(tok)
    return line.index(raw[index], pos)


def _word(tok):
    w, i, quote = Word(), 0, None
    while i < len(tok):
        ch = tok[i]
        if quote == "'":
            if ch == "'":
                quote = None
            else:
                w.add(ch, False)
        elif quote == '"':
            if ch == '"':
                quote = None
            elif ch == "\\" and i + 1 < len(tok) and tok[i + 1] in '"\\$`':
                i += 1
                w.add(tok[i], False)
            else:
                w.add(ch, False)
        elif ch in "'\"":
            quote = ch
        elif ch == "\\" and i + 1 < len(tok):
            i += 1
            w.add(tok[i], False)
        else:
            w.add(ch, True)
        i += 1
    return w


def commands(tokens):
    """The simple commands of a line: lists of words, redirections left out."""
    out, cur, skip_next = [], [], False
    for tok in tokens:
        if isinstance(tok, str):
            if tok.startswith(REDIRECTS) or tok.endswith(("<", ">")):
                skip_next = True
                continue
            out.append(cur)
            cur = []
            continue
        if skip_next:
            skip_next = False
            continue
        cur.append(tok)
    out.append(cur)
    return [c for c in out if c]


def vtset_args(words):
    """The arguments a command hands to vtset, or None when it is not a vtset command."""
    i = 0
    while i < len(words) and (re.match(r"^[A-Za-z_][A-Za-z0-9_]*=", words[i].text)
                              or words[i].text in WRAPPERS):
        i += 1
    if i < len(words) and os.path.basename(words[i].text) in COMMANDS:
        return words[i + 1:]
    return None


def faults(line):
    """What is wrong with one shell line: a list of texts, empty when the line is safe."""
    tokens, comment = lex(line)
    found = []
    cmds = commands(tokens)
    for words in cmds:
        args = vtset_args(words)
        if args is None:
            continue
        for w in args:
            if w.bare_pattern():
                found.append("unquoted %r is a file name pattern" % w.text)
    if comment is not None and cmds and vtset_args(cmds[-1]) is not None:
        # An explanation after a command reads "# some words"; a bare # or "# ?" is an
        # action that the shell took for a comment.
        first = comment[1:].split()
        if comment[1:2] != " " or not first or len(first[0]) < 2:
            found.append("unquoted %r starts a comment" % comment.strip())
    return found


# Where the examples are.

def markdown_lines(text):
    """(line number, shell line) of a Markdown file's code blocks and command-like inline
    code. Fenced blocks marked text, yaml or a programming language are not shell."""
    out, fence, lang, prev_blank = [], None, "", True
    for n, line in enumerate(text.splitlines(), 1):
        m = re.match(r"^\s*(```+|~~~+)\s*(\S*)", line)
        if fence is None and m:
            fence, lang = m.group(1), m.group(2).lower()
            continue
        if fence is not None:
            if line.strip().startswith(fence):
                fence = None
            elif lang in ("", "sh", "bash", "shell", "console"):
                out.append((n, line))
            continue
        if line.startswith("    ") and (prev_blank or (out and out[-1][0] == n - 1)):
            out.append((n, line[4:]))
        else:
            out.extend((n, span) for span in inline_commands(line))
        prev_blank = not line.strip()
    return out


def inline_commands(line):
    spans = re.findall(r"`([^`]+)`", line)
    return [s for s in spans if vtset_args(commands(lex(s)[0])[0] if commands(lex(s)[0])
                                           else []) is not None]


def roff_text(line):
    for a, b in ((r"\(aq", "'"), (r"\(dq", '"'), (r"\-", "-"), (r"\e", "\\"), (r"\&", ""),
                 (r"\ ", " "), (r"\(lq", '"'), (r"\(rq", '"')):
        line = line.replace(a, b)
    return re.sub(r"\\f[BIRP]|\\f\(..", "", line)


def man_lines(text):
    """(line number, shell line) of the EXAMPLES section's display blocks."""
    out, section, display = [], "", False
    for n, line in enumerate(text.splitlines(), 1):
        if line.startswith(".SH"):
            section = line[3:].strip().strip('"').upper()
            continue
        if line.startswith((".EX", ".nf")):
            display = True
        elif line.startswith((".EE", ".fi")):
            display = False
        elif display and section == "EXAMPLES" and not line.startswith("."):
            out.append((n, roff_text(line)))
    return out


def script_lines(text):
    """(line number, command) of the commands a script's comments and docstrings show."""
    out = []
    for n, line in enumerate(text.splitlines(), 1):
        for span in re.findall(r"`([^`]+)`", line):
            out.append((n, span))
        for frag in re.findall(r"\be\.g\.,?\s+([^)`]+)", line):
            out.append((n, frag))
    return out


def sources(root):
    for name in ["README.md"] + [os.path.join(d, f) for d in ("sim", "docs")
                                 for f in sorted(os.listdir(os.path.join(root, d)))
                                 if os.path.isdir(os.path.join(root, d)) and f.endswith(".md")]:
        yield name, markdown_lines
    man = os.path.join(root, "man")
    for f in sorted(os.listdir(man)) if os.path.isdir(man) else []:
        yield os.path.join("man", f), man_lines
    for d in ("tools", ".ci", "completion"):
        for f in sorted(os.listdir(os.path.join(root, d))):
            path = os.path.join(d, f)
            if os.path.isfile(os.path.join(root, path)) and f != os.path.basename(__file__):
                yield path, script_lines


def check(root):
    bad = 0
    for rel, reader in sources(root):
        path = os.path.join(root, rel)
        if not os.path.exists(path):
            continue
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        for n, line in reader(text):
            for fault in faults(line):
                print("%s:%d: %s: %s" % (rel, n, fault, line.strip()))
                bad += 1
    return bad


# Lines and what must be said of them.
SELF_TEST = [
    ("vtset /dev/ttyUSB0 9600 ?", True),
    ("vtset /dev/ttyUSB0 9600 '?'", False),
    ('vtset /dev/ttyUSB0 9600 "?"', False),
    ("vtset /dev/ttyUSB0 9600 \\?", False),
    ("build/vtset 2 F ?c", True),
    ("vtset 2 F x'?'", False),
    ("vtset rfc2217://192.0.2.17:2217 9600 #", True),
    ("vtset rfc2217://192.0.2.17:2217 9600 '#'", False),
    ("vtset rfc2217://[2001:db8::17]:2217 9600 '#'", True),  # brackets are a pattern too
    ("vtset 'rfc2217://[2001:db8::17]:2217' 9600 '#'", False),
    ("vtset 2 9600 ? #", True),
    ("vtset 2 9600 '?' # ?", True),
    ("vtset 2 9600 G#", False),  # a # inside a word is no comment
    ("printf '\\n' | vtset /dev/pts/3 F '?'     # Vantorel found on /dev/pts/3:19200", False),
    ("printf '\\n' | vtset /dev/pts/3 F ?", True),
    ("vtsim --state unit.state &             # prints the pseudo-terminal", False),
    ("ls ?", False),  # not vtset: the shell's business
    ("tools/demo.sh F ? '#'", True),
    ("sudo vtset 1 9600 ?", True),
    ("VAR=1 vtset 1 9600 '#'", False),
    ("vtset 2 9600 G > log 2>&1 && vtset 2 9600 ?", True),
    ("vtset 2 9600 G > log?", False),  # a redirection target, not an argument
    ("echo vtset 2 9600 ?", False),
    ("Vantorel found on /dev/pts/3:57600", False),
    ("vtset 'unterminated", False),
]


def self_test():
    wrong = 0
    for line, expect in SELF_TEST:
        got = faults(line)
        if bool(got) != expect:
            print("self-test: %r: expected %s, got %s" % (line, "a fault" if expect else
                                                           "no fault", got or "none"))
            wrong += 1
    md = "text\n\n    vtset 2 9600 ?\n\n```text\nvtset 2 9600 ?\n```\nrun `vtset 1 F ?` now\n"
    if [n for n, line in markdown_lines(md) if faults(line)] != [3, 8]:
        print("self-test: Markdown blocks read wrongly: %r" % markdown_lines(md))
        wrong += 1
    man = ".SH EXAMPLES\n.EX\nvtset 2 F \\(aq?\\(aq\nvtset 2 F ?\n.EE\n"
    if [n for n, line in man_lines(man) if faults(line)] != [4]:
        print("self-test: man EXAMPLES read wrongly: %r" % man_lines(man))
        wrong += 1
    sh = "# runs `vtset PTY 9600 ?` (e.g. tools/demo.sh F ? #).\n"
    if len([f for _, line in script_lines(sh) for f in faults(line)]) != 3:
        print("self-test: script comments read wrongly: %r" % script_lines(sh))
        wrong += 1
    print("self-test: %s" % ("ok" if not wrong else "%d wrong" % wrong))
    return wrong


if __name__ == "__main__":
    if sys.argv[1:] == ["--self-test"]:
        sys.exit(1 if self_test() else 0)
    root = sys.argv[1] if len(sys.argv) > 1 else ROOT
    n = check(root)
    print("doc examples: %s" % ("ok" if not n else "%d unsafe" % n))
    sys.exit(1 if n else 0)

"""The program's own texts, read from its sources under batch/ by their names in C++, so that the
suites never type them again: the reasons a document is left unconverted (by the Reason each one
stands for), what the operator can do about each (the advice, by the same Reason), the causes of
a listing that failed or is incomplete (by ListingCause, with the value that the run fills in),
and the texts kept in constants (by the constant's name). The files are
found by what they define, not by their names; a name that is no longer found fails the suite
that asks for it."""

import re
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
SOURCES = sorted((REPO / "batch").glob("*.cpp")) + sorted((REPO / "batch").glob("*.h"))

LITERAL = r'u"((?:[^"\\]|\\.)*)"'
LITERALS = r'(?:u"(?:[^"\\]|\\.)*"\s*)+'
ESCAPES = {"\\": "\\", '"': '"', "'": "'", "n": "\n", "r": "\r", "t": "\t"}


def unescape(literal):
    """The text of a C++ string literal's body."""
    return re.sub(r"\\(.)", lambda m: ESCAPES[m.group(1)], literal)


def _joined(literals):
    """The text of adjacent C++ string literals."""
    return "".join(unescape(text) for text in re.findall(LITERAL, literals))


def _read():
    reasons, advice, causes, constants = {}, {}, {}, {}
    for path in SOURCES:
        source = path.read_text("utf-8")
        for name, literals in re.findall(r"case\s+Reason::(k\w+):\s*return\s+(" + LITERALS +
                                         r")\s*;", source):
            reasons[name] = _joined(literals)
        for name, literals in re.findall(r"\{\s*Reason::(k\w+),\s*(" + LITERALS + r")\}", source):
            advice[name] = _joined(literals)
        for name, expression in re.findall(r"case\s+ListingCause::(k\w+):\s*return\s+([^;]*);",
                                           source):
            # The literals as they are, and in place of whatever else is added to them, the
            # value the run fills in.
            parts = re.findall(LITERAL + r"|(\{\})|(\w+)", expression)
            causes[name] = "".join(unescape(text) if not (empty or value) else
                                   "" if empty else "{}" for text, empty, value in parts)
        for name, literals in re.findall(r"constexpr\s+std::u16string_view\s+(k\w+)\s*=\s*"
                                         "(" + LITERALS + ");", source):
            constants.setdefault(name, set()).add(_joined(literals))
    return reasons, advice, causes, constants


_REASONS, _ADVICE, _CAUSES, _CONSTANTS = _read()


def _found(table, kind, name):
    if name not in table:
        raise LookupError(f"no {kind} {name} in the program's sources "
                          f"({', '.join(p.relative_to(REPO).as_posix() for p in SOURCES)})")
    return table[name]


def reason(name):
    """Why a document was left unconverted, as the line that names it says: reason("kReadOnly")
    for Reason::kReadOnly."""
    return _found(_REASONS, "Reason", name)


def reasons():
    """{Reason name: text} of every reason."""
    return dict(_REASONS)


def advice(name):
    """What the operator can do about the documents left for a reason, as the line under them
    says it after message("kAdvicePrefix"): advice("kReadOnly")."""
    return _found(_ADVICE, "advice for Reason", name)


def cause(name, value=None):
    """Why the listing was not made or is incomplete, as the line under the listing's line says
    it: cause("kInterpreterFailed", 5) for ListingCause::kInterpreterFailed with 5 filled in."""
    template = _found(_CAUSES, "ListingCause", name)
    if ("{}" in template) != (value is not None):
        raise ValueError(f"ListingCause::{name} is {template!r}: a value is "
                         f"{'needed' if value is None else 'not filled in'}")
    return template.replace("{}", str(value)) if value is not None else template


def function_text(name, value):
    """The text that a function of the program's messages returns, with value filled in where the
    function adds what it is given: function_text("JournalInTempText", path)."""
    for path in SOURCES:
        match = re.search(r"std::u16string\s+" + name + r"\([^)]*\)\s*\{\s*return\s+(.*?);\s*\}",
                          path.read_text("utf-8"), re.S)
        if match:
            parts = re.split(r"\s*\+\s*", match.group(1).strip())
            return "".join("".join(unescape(text) for text in re.findall(LITERAL, part))
                           if re.fullmatch(LITERALS, part + " ") else str(value) for part in parts)
    raise LookupError(f"no function {name} in the program's sources")


def message(name):
    """The text of a constant of the program's: message("kJournalUnreadableText")."""
    texts = _found(_CONSTANTS, "constant", name)
    if len(texts) != 1:
        raise LookupError(f"the constant {name} has {len(texts)} texts: {sorted(texts)}")
    return next(iter(texts))


def message_texts():
    """Every text of the program's messages and of its summary, cut at the values the run fills
    in: the literals of the files under batch/ that define or declare the reasons, the causes or
    the summary (ReasonText, ListingCauseText, ShowSummary), with the blanks and colons around
    them taken off."""
    defines = re.compile(r"^\w[\w:<>&*, ]*[ &*](?:ReasonText|ListingCauseText|ShowSummary)\(", re.M)
    texts = set()
    for path in SOURCES:
        source = path.read_text("utf-8")
        if not defines.search(source):
            continue
        for literal in re.findall(LITERAL, source):
            text = unescape(literal).strip(" :")
            if len(text) > 3:
                texts.add(text)
    return texts

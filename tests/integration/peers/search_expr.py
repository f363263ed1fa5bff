#!/usr/bin/python3
"""A second parser of typed search expressions and the search-request body a server receives for them.

Runs under /usr/bin/python3: it needs Debian's python3-lark, which a pyenv `python3` on PATH does not see.

The scanner is written by hand (its start conditions: initial, number, size, type, text, length); the grammar
is an LALR(1) grammar compiled by lark, whose table drives a parser loop of our own that behaves like a
generated one: a state whose only action is one reduction reduces without reading a token, an unexpected token
in a state that cannot shift `error` takes the state's most frequent reduction, and a syntax error pops states
until one shifts `error`, whose rule records its message and gives up. Precedence (juxtaposition below AND below
OR below NOT, all left-associative) is spelled out as one grammar level each.

  search_expr.py encode [--no-large-files] [--json]
      Reads expressions from stdin, one per line (UTF-8 bytes, a trailing CR is dropped), and writes one line
      for each: `ok <hex>` with the search-request body (the bytes after the opcode, no packet header) of a
      server search for that text with no further search parameters, or `error <text>` with the error the
      user is shown (the last entry of the error list). --no-large-files writes numbers above 0xFFFFFFFF as
      0xFFFFFFFF in 32 bits, as for a server without the large-file flag. --json writes one JSON object a
      line instead: input, ok, hex, error, errors (the whole list), terms (the parser's prefix list) and
      sent (the list that is encoded).
  search_expr.py generate --count N --seed S [--invalid PERCENT]
      Prints N random expressions, one a line, the same for the same seed: keywords, quoted phrases, AND,
      OR, NOT and the minus sign, juxtaposition, parentheses, every attribute (every spelling of its name)
      with its operators and value forms, size and length suffixes, eD2k file links, and PERCENT (default
      25) invalid ones.

Body of the request (little-endian): AND 00 00, OR 00 01, NOT 00 02; words 01 len16 text; a text attribute
02 len16 text 01 00 tag; a number 03 u32 cmp 01 00 tag, or 08 u64 cmp 01 00 tag above 0xFFFFFFFF. ">=" goes out
as ">" with the value minus 1, "<=" as "<" with the value plus 1. A plain AND of words goes out as one words
term, the words joined by blanks; more than 10 operators give "Expression too complex".

Choices where the rules leave room (a number is digits, optionally "." digits, optionally an exponent; a size
or length followed by a letter that is no suffix leaves that letter to be scanned as a word; an eD2k link's
size above 4 GB is taken, as by folders that hold large files; a value is rounded half up).
"""

import argparse
import json
import logging
import random
import re
import struct
import sys

from lark import Lark
from lark.lexer import Lexer
from lark.parsers.lalr_analysis import Shift

# --- terms ----------------------------------------------------------------------------------------------

TAG_KEYWORD = 0x01
NUMERIC_TAGS = {0x02, 0x15, 0x30, 0xD3, 0xD4, 0xF7}
TEXT_TAGS = {0x03, 0x04, 0xD0, 0xD1, 0xD2, 0xD5}
OPERATORS = {"AND": 0, "OR": 1, "NOT": 2}
MAX_OPERATORS = 10
MAX_STACK = 10000


class Term:
    """One item of the prefix list: an operator marker, a keyword, or an attribute."""

    __slots__ = ("tag", "text", "comparison", "value", "op")

    def __init__(self, tag=TAG_KEYWORD, text=b"", comparison=0, value=0, op=None):
        self.tag, self.text, self.comparison, self.value, self.op = tag, text, comparison, value, op

    def json(self):
        if self.op:
            return {"op": self.op}
        d = {"tag": self.tag, "text": self.text.decode("utf-8", "replace")}
        if self.tag in NUMERIC_TAGS:
            d = {"tag": self.tag, "comparison": self.comparison, "value": self.value}
        return d


def marker(op):
    return Term(text=op.encode(), op=op)


# --- attributes -----------------------------------------------------------------------------------------

# (typed name, token, tag id, name in the error text), tried in this order
ATTRIBUTES = [
    ("size", "SIZE_ATTR", 0x02, "@size"),
    ("type", "TYPE_ATTR", 0x03, "@type"),
    ("ext", "EXT_ATTR", 0x04, "@ext"),
    ("availability", "SOURCES_ATTR", 0x15, "@sources"),
    ("sources", "SOURCES_ATTR", 0x15, "@sources"),
    ("complete", "COMPLETE_ATTR", 0x30, "@complete"),
    ("bitrate", "BITRATE_ATTR", 0xD4, "@bitrate"),
    ("length", "LENGTH_ATTR", 0xD3, "@length"),
    ("codec", "CODEC_ATTR", 0xD5, "@codec"),
    ("rating", "RATING_ATTR", 0xF7, "@rating"),
    ("title", "TITLE_ATTR", 0xD2, "@title"),
    ("album", "ALBUM_ATTR", 0xD1, "@album"),
    ("artist", "ARTIST_ATTR", 0xD0, "@artist"),
]
VALUE_STATE = {"SIZE_ATTR": "size", "LENGTH_ATTR": "length", "TYPE_ATTR": "type", "EXT_ATTR": "text",
               "CODEC_ATTR": "text", "TITLE_ATTR": "text", "ALBUM_ATTR": "text", "ARTIST_ATTR": "text",
               "SOURCES_ATTR": "number", "COMPLETE_ATTR": "number", "RATING_ATTR": "number",
               "BITRATE_ATTR": "number"}
ATTR_TOKENS = sorted({a[1] for a in ATTRIBUTES})
NUMERIC_ATTRS = [t for t in ATTR_TOKENS if VALUE_STATE[t] in ("size", "length", "number")]
TEXT_ATTRS = [t for t in ATTR_TOKENS if VALUE_STATE[t] == "text"]

TYPE_NAMES = [("audio", "Audio"), ("video", "Video"), ("image", "Image"), ("document", "Doc"),
              ("program", "Pro"), ("archive", "Arc")]


def prefix_of(typed, name):
    """At least three letters, no longer than the name, a case-insensitive prefix of it."""
    return 3 <= len(typed) <= len(name) and name.startswith(typed.lower())


def find_attribute(letters):
    for name, token, tag, label in ATTRIBUTES:
        if prefix_of(letters, name):
            return token, tag, label
    return None


def type_value(letters):
    for name, value in TYPE_NAMES:
        if prefix_of(letters, name):
            return value
    low = letters.lower()
    if low == "img":
        return "Image"
    if low in ("iso", "cd"):
        return "Iso"
    return None


# --- scanner --------------------------------------------------------------------------------------------

class Token:
    __slots__ = ("type", "value")

    def __init__(self, type_, value=None):
        self.type, self.value = type_, value

    def __repr__(self):
        return "%s(%r)" % (self.type, self.value)


NOT_WORD = b' "()<=>'
LINK_RE = re.compile(rb"ed2k://\|file\|([^|]+)\|([0-9]+)\|([0-9a-fA-F]{32})\|/")
NUMBER_RE = re.compile(rb"[0-9]+(?:\.[0-9]+)?(?:[eE][+-]?[0-9]+)?")
LETTERS_RE = re.compile(rb"[A-Za-z]+")
SIMPLE_ESCAPES = {ord("a"): 7, ord("b"): 8, ord("f"): 12, ord("n"): 10, ord("r"): 13, ord("t"): 9, ord("v"): 11}
HEX = b"0123456789abcdefABCDEF"
COMPARISONS = [(b">=", "GE"), (b"<=", "LE"), (b"<>", "NE"), (b"=", "EQ"), (b">", "GT"), (b"<", "LT")]
COMPARISON_CODE = {"EQ": 0, "GT": 1, "LT": 2, "GE": 3, "LE": 4, "NE": 5}
COMPARISON_TEXT = {"EQ": "=", "GT": ">", "LT": "<", "GE": ">=", "LE": "<=", "NE": "<>"}


def link_error(name, size):
    """What the link parser says of a file link whose fields have the right shape, or None."""
    decoded = bytearray()
    i = 0
    while i < len(name):
        if name[i] == ord("%") and i + 3 <= len(name) and all(c in HEX for c in name[i + 1:i + 3]):
            b = int(name[i + 1:i + 3], 16)
            if b >= 32:
                decoded.append(b)
            i += 3
        else:
            decoded.append(name[i])
            i += 1
    if not bytes(decoded).strip(b" \t\r\n\v\f"):
        return "Not a file link"
    value = int(size)
    if value >= 1 << 38:
        return "File larger than the supported size of the edonkey protocol (>=256GB)"
    if value == 0:
        return "Not a file link"
    return None


def to_number(x):
    return int(x + 0.5) & 0xFFFFFFFFFFFFFFFF if x < 1.8446744073709552e19 else 0xFFFFFFFFFFFFFFFF


class Scanner:
    def __init__(self, text, errors):
        self.s = text
        self.pos = 0
        self.state = "initial"
        self.errors = errors
        self.ended = False

    def fail(self, message):
        self.errors.add(message)
        self.ended = True
        return Token("END")

    def next(self):
        if self.ended:
            return Token("END")
        if self.state == "initial":
            return self.initial()
        return self.value_state()

    def quoted(self):
        """At an opening quote: the string's bytes, or None after "Unterminated string"."""
        s, i = self.s, self.pos + 1
        out = bytearray()
        while True:
            if i >= len(s) or s[i] == 10:
                self.pos = len(s)
                return None
            c = s[i]
            if c == ord('"'):
                self.pos = i + 1
                return bytes(out)
            if c != ord("\\"):
                out.append(c)
                i += 1
                continue
            i += 1
            if i >= len(s):
                self.pos = len(s)
                return None
            e = s[i]
            if e in SIMPLE_ESCAPES:
                out.append(SIMPLE_ESCAPES[e])
                i += 1
            elif e == ord("x") and i + 1 < len(s) and s[i + 1] in HEX:
                j = i + 1
                while j < len(s) and j < i + 4 and s[j] in HEX:
                    j += 1
                out.append(int(s[i + 1:j], 16) & 0xFF)
                i = j
            elif e == 10:
                i += 1
            else:
                out.append(e)
                i += 1

    def initial(self):
        s = self.s
        while True:
            if self.pos >= len(s):
                return Token("END")
            c = s[self.pos]
            if c == ord(" "):
                self.pos += 1
                continue
            if c == ord('"'):
                text = self.quoted()
                if text is None:
                    return self.fail("Unterminated string")
                if text:
                    return Token("KEYWORD", b'"' + text + b'"')
                continue
            break
        p = self.pos
        # candidates in the order of the rules; the longest wins, the first on equal length
        cands = []
        for word in (b"OR", b"AND", b"NOT"):
            if s.startswith(word, p):
                cands.append((len(word), "op", word.decode()))
        if c == ord("="):
            cands.append((1, "eq", None))
        if c == ord("@"):
            j = p + 1
            while j < len(s) and 97 <= s[j] <= 122:
                j += 1
            if j > p + 1:
                cands.append((j - p, "attr", None))
        m = LINK_RE.match(s, p)
        if m:
            cands.append((m.end() - p, "link", m))
        j = p
        while j < len(s) and s[j] not in NOT_WORD:
            j += 1
        if j > p:
            cands.append((j - p, "word", None))
        cands.append((1, "char", None))
        best = max(cands, key=lambda x: x[0])
        length, kind, arg = best
        text = s[p:p + length]
        if kind == "word" and c == ord("-"):
            self.pos = p + 1
            return Token("NOT")
        self.pos = p + length
        if kind == "op":
            return Token(arg)
        if kind == "eq":
            return Token("EQ")
        if kind == "attr":
            found = find_attribute(text[1:].decode())
            if not found:
                return self.fail("Unknown search attribute '%s'" % text.decode("utf-8", "replace"))
            token, tag, label = found
            self.state = VALUE_STATE[token]
            return Token(token, (tag, label))
        if kind == "link":
            err = link_error(arg.group(1), arg.group(2))
            if err:
                return self.fail(err)
            return Token("ED2K_LINK", b"ed2k::" + arg.group(3).upper())
        if kind == "word":
            if c == ord("@"):
                return self.fail("Unknown search attribute '%s'" % text.decode("utf-8", "replace"))
            return Token("KEYWORD", text)
        if c == ord("("):
            return Token("LPAR")
        if c == ord(")"):
            return Token("RPAR")
        return Token("CHAR", text)

    def value_state(self):
        s, st = self.s, self.state
        while self.pos < len(s):
            p = self.pos
            if st in ("number", "size", "length"):
                for op, name in COMPARISONS:
                    if s.startswith(op, p):
                        self.pos = p + len(op)
                        return Token(name)
                m = NUMBER_RE.match(s, p)
                if m:
                    return self.number(m)
            elif s[p] == ord("="):
                self.pos = p + 1
                return Token("EQ")
            elif st == "type":
                m = LETTERS_RE.match(s, p)
                if m:
                    self.pos = m.end()
                    value = type_value(m.group().decode())
                    if value is None:
                        return self.fail("Syntax error in '%s' search attribute" % "@type")
                    self.state = "initial"
                    return Token("TYPE_VALUE", value.encode())
            elif st == "text":
                if s[p] == ord('"'):
                    text = self.quoted()
                    if text is None:
                        return self.fail("Unterminated string")
                    if text:
                        self.state = "initial"
                        return Token("KEYWORD", text)
                    continue
                j = p
                while j < len(s) and s[j] not in NOT_WORD:
                    j += 1
                if j > p:
                    self.pos = j
                    self.state = "initial"
                    return Token("KEYWORD", s[p:j])
            self.pos = p + 1
        return Token("END")

    def number(self, m):
        s, st = self.s, self.state
        x = float(m.group())
        end = m.end()
        nxt = s[end:end + 1]
        if st == "number":
            mult = {b"k": 1e3, b"m": 1e6, b"g": 1e9}.get(nxt)
            if mult:
                x *= mult
                end += 1
        elif st == "size":
            mult = {b"b": 1, b"B": 1, b"k": 1024, b"K": 1024, b"g": 1073741824, b"G": 1073741824}.get(nxt)
            if mult:
                end += 1
            else:
                mult = 1048576
            x *= mult
        else:
            parts = [x]
            while len(parts) < 3 and s[end:end + 1] == b":":
                m2 = NUMBER_RE.match(s, end + 1)
                if not m2:
                    break
                parts.append(float(m2.group()))
                end = m2.end()
            if len(parts) == 3:
                x = parts[0] * 3600 + parts[1] * 60 + parts[2]
            elif len(parts) == 2:
                x = parts[0] * 60 + parts[1]
            elif nxt == b"h":
                x *= 3600
                end += 1
            elif nxt == b"m":
                x *= 60
                end += 1
        self.pos = end
        self.state = "initial"
        return Token("NUMBER", to_number(x))


# --- grammar --------------------------------------------------------------------------------------------

def _grammar():
    lines = [
        "%declare KEYWORD ED2K_LINK NUMBER TYPE_VALUE AND OR NOT EQ GT LT GE LE NE LPAR RPAR END ERROR CHAR",
        "%declare " + " ".join(ATTR_TOKENS),
        "input: terms END -> accept",
        "     | ED2K_LINK END -> accept_link",
        "     | terms ERROR -> general_error",
        "terms: and_expr -> single",
        "     | terms and_expr -> juxtapose",
        "and_expr: or_expr -> single",
        "        | and_expr AND or_expr -> op_and",
        "        | and_expr AND ERROR -> missing_and",
        "or_expr: not_expr -> single",
        "       | or_expr OR not_expr -> op_or",
        "       | or_expr OR ERROR -> missing_or",
        "not_expr: primary -> single",
        "        | not_expr NOT primary -> op_not",
        "        | not_expr NOT ERROR -> missing_not",
        "primary: attribute -> single",
        "       | LPAR terms RPAR -> parens",
        "       | LPAR ERROR -> missing_inner",
        "       | LPAR terms ERROR -> missing_close",
        "comparison: EQ -> comparison | GT -> comparison | LT -> comparison",
        "          | GE -> comparison | LE -> comparison | NE -> comparison",
    ]
    alternatives = ["KEYWORD -> keyword", "comparison -> bad_comparison"]
    alternatives += ["%s comparison NUMBER -> numeric" % t for t in NUMERIC_ATTRS]
    alternatives += ["TYPE_ATTR EQ TYPE_VALUE -> text_value"]
    alternatives += ["%s EQ KEYWORD -> text_value" % t for t in TEXT_ATTRS]
    for t in ATTR_TOKENS:
        alternatives += ["%s comparison ERROR -> bad_attribute" % t, "%s ERROR -> bad_attribute" % t]
    lines.append("attribute: " + "\n         | ".join(alternatives))
    return "\n".join(lines) + "\n"


class _NoLexer(Lexer):
    def __init__(self, conf):
        pass

    def lex(self, data):
        return iter(())


GRAMMAR = _grammar()
_conflicts = []


class _Catch(logging.Handler):
    def emit(self, record):
        _conflicts.append(record.getMessage())


def _table():
    from lark import logger
    handler = _Catch()
    logger.addHandler(handler)
    level = logger.level
    logger.setLevel(logging.WARNING)
    try:
        Lark(GRAMMAR, parser="lalr", lexer=_NoLexer, start="input", debug=True)
    finally:
        logger.removeHandler(handler)
        logger.setLevel(level)
    if _conflicts:
        raise RuntimeError("grammar has conflicts: %s" % "; ".join(_conflicts))
    return Lark(GRAMMAR, parser="lalr", lexer=_NoLexer, start="input").parser.parser._parse_table


TABLE = _table()
START = TABLE.start_states["input"]


def _state_facts():
    facts = {}
    for state, actions in TABLE.states.items():
        reduces = {}
        shifts = False
        for sym, (action, arg) in actions.items():
            if action is Shift:
                shifts = shifts or sym.isupper()
            else:
                reduces[arg] = reduces.get(arg, 0) + 1
        error_shift = actions.get("ERROR", (None,))[0] is Shift
        default = None
        if reduces and not error_shift:
            default = max(reduces.items(), key=lambda kv: kv[1])[0]
        only = next(iter(reduces)) if len(reduces) == 1 and not shifts and not error_shift else None
        facts[state] = (default, only)
    return facts


FACTS = _state_facts()


# --- parser ---------------------------------------------------------------------------------------------

class Errors(list):
    def add(self, message):
        if message == "syntax error":
            if not self:
                self.append(message)
        elif not self or self[-1] == "syntax error":
            self.append(message)


class Abort(Exception):
    pass


def reduce_value(rule, vals):
    """Values are terms and (marker, left, right) nodes; the prefix list is made once, at the end."""
    name = rule.alias
    if name in ("single", "accept"):
        return vals[0]
    if name == "accept_link":
        return Term(text=vals[0].value)
    if name == "juxtapose":
        return (marker("AND"), vals[0], vals[1])
    if name in ("op_and", "op_or", "op_not"):
        return (marker(vals[1].type), vals[0], vals[2])
    if name == "parens":
        return vals[1]
    if name == "keyword":
        return Term(text=vals[0].value)
    if name == "comparison":
        return vals[0].type
    if name == "numeric":
        return Term(tag=vals[0].value[0], comparison=COMPARISON_CODE[vals[1]], value=vals[2].value)
    if name == "text_value":
        return Term(tag=vals[0].value[0], text=vals[2].value)
    raise AssertionError(name)


def flatten(node):
    out, stack = [], [node]
    while stack:
        x = stack.pop()
        if isinstance(x, tuple):
            out.append(x[0])
            stack.append(x[2])
            stack.append(x[1])
        else:
            out.append(x)
    return out


ERROR_TEXT = {
    "general_error": "General error",
    "missing_and": "Missing right side for AND operator",
    "missing_or": "Missing right side for OR operator",
    "missing_not": "Missing right side for NOT operator",
    "missing_inner": "Missing expression for '(' ')'",
    "missing_close": "Missing closing ')'",
}


def error_rule_message(rule, vals):
    if rule.alias in ERROR_TEXT:
        return ERROR_TEXT[rule.alias]
    if rule.alias == "bad_comparison":
        return "Syntax error in comparison operator '%s'" % COMPARISON_TEXT[vals[0]]
    if rule.alias == "bad_attribute":
        return "Syntax error in '%s' search attribute" % vals[0].value[1]
    return None


def parse(text):
    """(0 accepted / 1 error / 2 stack exhausted, prefix list or None, error list)"""
    errors = Errors()
    scanner = Scanner(text, errors)
    states = [START]
    values = []
    look = None

    def do_reduce(rule):
        n = len(rule.expansion)
        vals = values[len(values) - n:] if n else []
        if n:
            del states[-n:]
            del values[-n:]
        message = error_rule_message(rule, vals)
        if message:
            errors.add(message)
            raise Abort()
        value = reduce_value(rule, vals)
        if rule.origin.name == "input":
            return flatten(value)
        goto = TABLE.states[states[-1]][rule.origin.name][1]
        push(goto, value)
        return None

    def push(state, value):
        if len(states) >= MAX_STACK:
            errors.add("memory exhausted")
            raise Exhausted()
        states.append(state)
        values.append(value)

    try:
        while True:
            state = states[-1]
            default, only = FACTS[state]
            if only is not None:
                done = do_reduce(only)
                if done is not None:
                    return 0, done, errors
                continue
            if look is None:
                look = scanner.next()
            action = TABLE.states[state].get(look.type)
            if action is None and default is not None:
                action = (None, default)
            if action is None:
                errors.add("syntax error")
                while not (TABLE.states[states[-1]].get("ERROR", (None,))[0] is Shift):
                    states.pop()
                    if values:
                        values.pop()
                    if not states:
                        return 1, None, errors
                push(TABLE.states[states[-1]]["ERROR"][1], None)
                continue
            kind, arg = action
            if kind is Shift:
                push(arg, look)
                look = None
                continue
            done = do_reduce(arg)
            if done is not None:
                return 0, done, errors
    except Abort:
        return 1, None, errors
    except Exhausted:
        return 2, None, errors


class Exhausted(Exception):
    pass


# --- the request body -----------------------------------------------------------------------------------

def collect(terms, errors):
    """The list a server search sends for the parser's list: a plain AND of words becomes one words term."""
    ops = sum(1 for t in terms if t.op)
    if ops > MAX_OPERATORS:
        errors.add("Expression too complex")
    if any(t.op == "AND" for t in terms) and not any(t.op in ("OR", "NOT") for t in terms) \
            and all(t.tag == TAG_KEYWORD for t in terms):
        return [Term(text=b" ".join(t.text for t in terms if t.op != "AND"))]
    return list(terms)


def string16(text):
    return struct.pack("<H", len(text)) + text


def encode_terms(terms, large_files=True):
    out = bytearray()
    for t in terms:
        if t.op:
            out += bytes([0, OPERATORS[t.op]])
        elif t.tag in NUMERIC_TAGS:
            cmp, value = t.comparison, t.value
            if cmp == 3:
                cmp, value = 1, (value - 1) & 0xFFFFFFFFFFFFFFFF
            elif cmp == 4:
                cmp, value = 2, (value + 1) & 0xFFFFFFFFFFFFFFFF
            if value > 0xFFFFFFFF and large_files:
                out += b"\x08" + struct.pack("<QB", value, cmp)
            else:
                out += b"\x03" + struct.pack("<IB", min(value, 0xFFFFFFFF), cmp)
            out += b"\x01\x00" + bytes([t.tag])
        elif t.tag in TEXT_TAGS:
            out += b"\x02" + string16(t.text) + b"\x01\x00" + bytes([t.tag])
        else:
            out += b"\x01" + string16(t.text)
    return bytes(out)


def encode(text, large_files=True):
    """A dict: ok, hex, error, errors, terms, sent."""
    code, terms, errors = parse(text)
    sent = None
    if code == 0:
        sent = collect(terms, errors)
    result = {"input": text.decode("utf-8", "replace"), "ok": False, "hex": None, "error": None,
              "errors": list(errors), "terms": [t.json() for t in terms] if terms else None,
              "sent": [t.json() for t in sent] if sent else None}
    if errors:
        result["error"] = errors[-1]
    elif code != 0:
        result["error"] = "General error"
    else:
        result["ok"] = True
        result["hex"] = encode_terms(sent, large_files).hex()
    return result


# --- generator ------------------------------------------------------------------------------------------

WORD_CHARS = "abcdefghijklmnopqrstuvwxyz0123456789"
WORD_EXTRA = ["é", "ß", "ü", "日本", "ж", ".", "_", "!", "+", "'", "&", "/", "|", ":", ";", ",", "#", "-", "@",
              "*"]
ATTR_SPELLINGS = {
    "SIZE_ATTR": ["size", "siz"], "TYPE_ATTR": ["type", "typ"], "EXT_ATTR": ["ext"],
    "SOURCES_ATTR": ["availability", "avail", "ava", "sources", "sou", "sourc"],
    "COMPLETE_ATTR": ["complete", "com", "compl"], "BITRATE_ATTR": ["bitrate", "bit", "bitr"],
    "LENGTH_ATTR": ["length", "len", "leng"], "CODEC_ATTR": ["codec", "cod"], "RATING_ATTR": ["rating", "rat"],
    "TITLE_ATTR": ["title", "tit"], "ALBUM_ATTR": ["album", "alb"], "ARTIST_ATTR": ["artist", "art", "arti"],
}
TYPE_SPELLINGS = ["audio", "Audio", "AUD", "aud", "vid", "video", "VIDEO", "image", "ima", "img", "IMG", "doc",
                  "document", "Docu", "pro", "program", "PROG", "arc", "archive", "Arch", "iso", "ISO", "cd", "CD"]
INVALID = [
    "", " ", "-a b", "NOT a", "a AND", "a OR", "a NOT", "a -", "()", "(a", "a)", "a > 5", "a = b", "a < b",
    "=", "<>", "@foo", "a @bar", "@si>5", "@SIZE>5", "@Size=5", "@size", "@size>", "@size>x", "@size5",
    "@type=vi", "@type=", "@type", "@ext", "@ext=", "@ext>avi", "\"unterminated", "a \"open", "OR", "AND",
    "AND AND", "a OR OR b", "\"\"", "a ()", "( )", "((a)", "a))", "ed2k://|file|x|0|%s|/",
    "ed2k://|file|x|274877906944|%s|/", "ed2k://|file|%%20|5|%s|/", "ed2k://|file|x|5|%s|/ a",
    "a ed2k://|file|x|5|%s|/", "a (b OR)", "a AND (b NOT)", "(a b", "@length>", "@bitrate<>", "@codec",
    "a [b]", "a (@size)", "@rating>=", "@title", "@album>x", "a\"b", "a AND -b", "a OR NOT b",
]


class Generator:
    def __init__(self, seed, invalid):
        self.r = random.Random(seed)
        self.invalid = invalid

    def word(self):
        r = self.r
        if r.random() < 0.03:
            return r.choice(["and", "or", "not", "And", "nOT", "ANDY", "ORE", "NOTE"])
        while True:
            n = r.randint(1, 8)
            w = "".join(r.choice(WORD_CHARS) if r.random() < 0.85 else r.choice(WORD_EXTRA) for _ in range(n))
            if w in ("AND", "OR", "NOT") or w[0] in "-@":
                continue
            if r.random() < 0.1:
                w = w.upper()
                if w in ("AND", "OR", "NOT"):
                    continue
            return w

    def phrase(self):
        r = self.r
        text = " ".join(self.word() for _ in range(r.randint(1, 3)))
        if r.random() < 0.3:
            text += r.choice(["\\\"", "\\\\", "\\t", "\\n", "\\'", "\\?", "\\x41", "\\q", "AND", " OR"])
        return '"' + text + '"'

    def number(self, kind):
        r = self.r
        if kind == "size":
            base = r.choice([str(r.randint(1, 999)), "%d.%d" % (r.randint(0, 9), r.randint(1, 9)),
                             str(r.randint(1, 4096))])
            return base + r.choice(["", "", "b", "B", "k", "K", "g", "G"])
        if kind == "length":
            return r.choice(["%d:%02d:%02d" % (r.randint(0, 5), r.randint(0, 59), r.randint(0, 59)),
                             "%d:%02d" % (r.randint(0, 90), r.randint(0, 59)),
                             "%dh" % r.randint(1, 9), "%dm" % r.randint(1, 200), str(r.randint(1, 9999)),
                             "%d.5h" % r.randint(0, 3)])
        return r.choice([str(r.randint(1, 500)), "%dk" % r.randint(1, 999), "%d.%dk" % (r.randint(0, 9),
                         r.randint(1, 9)), "%dm" % r.randint(1, 9), "%dg" % r.randint(1, 3), "1e3",
                         "%d" % r.randint(1, 5)])

    def attribute(self):
        r = self.r
        token = r.choice(ATTR_TOKENS)
        name = "@" + r.choice(ATTR_SPELLINGS[token])
        sp = " " if r.random() < 0.15 else ""
        kind = VALUE_STATE[token]
        if kind in ("size", "length", "number"):
            op = r.choice(["=", ">", "<", ">=", "<=", "<>"])
            return name + sp + op + sp + self.number(kind)
        if kind == "type":
            return name + sp + "=" + sp + r.choice(TYPE_SPELLINGS)
        value = self.word() if r.random() < 0.7 else self.phrase()
        return name + sp + "=" + sp + value

    def link(self):
        r = self.r
        name = r.choice(["file.avi", "a b c.mp3", "x", "some (odd) = name", "%41bc.txt", "日本.iso"])
        h = "".join(r.choice("0123456789abcdefABCDEF") for _ in range(32))
        return "ed2k://|file|%s|%d|%s|/" % (name, r.randint(1, (1 << 38) - 1), h)

    def expr(self, depth, level):
        """Text of an expression at grammar level 0 terms, 1 AND, 2 OR, 3 NOT, 4 primary."""
        r = self.r
        if depth <= 0 or r.random() < 0.35:
            leaf = r.random()
            text = self.word() if leaf < 0.5 else self.phrase() if leaf < 0.65 else self.attribute()
            return text
        kind = r.choice(["juxt", "and", "or", "not", "parens"])
        need = {"juxt": 0, "and": 1, "or": 2, "not": 3, "parens": 4}[kind]
        if kind == "parens":
            text = "(" + self.expr(depth - 1, 0) + ")"
        elif kind == "juxt":
            text = self.expr(depth - 1, 0) + " " + self.expr(depth - 1, 1)
        elif kind == "and":
            text = self.expr(depth - 1, 1) + " AND " + self.expr(depth - 1, 2)
        elif kind == "or":
            text = self.expr(depth - 1, 2) + " OR " + self.expr(depth - 1, 3)
        else:
            right = self.expr(depth - 1, 4)
            text = self.expr(depth - 1, 3) + (" -" + right if r.random() < 0.4 else " NOT " + right)
        if need < level:
            text = "(" + text + ")"
        return text

    def valid(self):
        r = self.r
        if r.random() < 0.04:
            return self.link()
        return self.expr(r.randint(1, 4), 0)

    def broken(self):
        r = self.r
        choice = r.random()
        if choice < 0.5:
            text = r.choice(INVALID)
            if "%s" in text:
                text = text % "".join(r.choice("0123456789ABCDEF") for _ in range(32))
            return text
        text = self.valid()
        if choice < 0.7:
            return text + r.choice([" AND", " OR", " NOT", " (", ")", " @zzz", ' "x', " >", " =", " -"])
        if choice < 0.85:
            return r.choice(["-", "NOT ", "OR ", ")", "AND "]) + text
        return " AND ".join(self.word() for _ in range(r.randint(11, 14)))

    def next(self):
        if self.r.random() * 100 < self.invalid:
            return self.broken()
        return self.valid()


# --- command line ---------------------------------------------------------------------------------------

def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = p.add_subparsers(dest="command", required=True)
    e = sub.add_parser("encode", help="read expressions from stdin, write ok HEX or error TEXT per line")
    e.add_argument("--no-large-files", action="store_true",
                   help="numbers above 0xFFFFFFFF go out as 0xFFFFFFFF in 32 bits")
    e.add_argument("--json", action="store_true", help="one JSON object per line with terms and all errors")
    g = sub.add_parser("generate", help="print random expressions, one per line")
    g.add_argument("--count", type=int, required=True)
    g.add_argument("--seed", type=int, required=True)
    g.add_argument("--invalid", type=float, default=25.0, help="percent of invalid expressions (default 25)")
    args = p.parse_args()
    out = sys.stdout
    if args.command == "generate":
        gen = Generator(args.seed, args.invalid)
        for _ in range(args.count):
            out.write(gen.next() + "\n")
        return 0
    for raw in sys.stdin.buffer:
        line = raw[:-1] if raw.endswith(b"\n") else raw
        if line.endswith(b"\r"):
            line = line[:-1]
        res = encode(line, not args.no_large_files)
        if args.json:
            out.write(json.dumps(res, ensure_ascii=False) + "\n")
        elif res["ok"]:
            out.write("ok %s\n" % res["hex"])
        else:
            out.write("error %s\n" % res["error"])
        out.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main())

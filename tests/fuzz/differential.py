#!/usr/bin/env python3
"""A differential pass: random NewtonScript programs against reference
algorithms. Each program is compiled with nsc and run with zvr; what it
prints, and for a program that must stop, its status and the first line of
the report, is compared with what a model in this file computes from the
documented semantics (docs/nsc.md, docs/nsc-library.md and the machine's own
rules for arithmetic, element access, SetLength and printing).

    tests/fuzz/differential.py --build build --seed 1 --count 40
    tests/fuzz/differential.py --build build --all --seed 7 --count 20000 --jobs 8 --out findings-diff

A program (a package) holds --cases small cases (200 by default). Each case
is a global function C<k> that prints tagged lines "c<k> value" through a
helper P; the install script calls them in order. At most one case of a
program may stop the machine, and it runs last. The generators lean towards
the edges: 0, 1, -1, 2^29 - 1, -2^29, 2^20 (the machine's fast index test),
values near lengths and the ends of strings and arrays, counts whose sum
with a start wraps past the 30-bit integers.

Covered (by generator; --list shows the classes):

  int_expr      + - * / div mod, unary minus, BAnd BOr BNot << >>, Abs Min
                Max Floor Real on 30-bit integers that wrap, as literals
                (folded by nsc), locals and arguments
  real_expr     the same with reals mixed in; comparisons; printing
  round         Floor, Ceiling, Round, Real
  for_loop      counted loops whose index wraps; a zero step
  substr, strmunger, strpos, strcmp, strreplace, strcase
                the string functions of the library, counts and starts at
                and past the ends
  arrayremovecount, arrayinsert, arraypos, sets, sort
                the array functions of the library
  setlength, length, aref
                SetLength, Length, StrLen, element reads and stores at and
                past the ends, with every report of the element access
  stringer      & and &&, NumberStr, StringToNumber, Chr, Ord
  pow, sqrt, log10, random
                the documented exact results of the number functions
  accuracy      Exp, Log, Log10, Sin, Cos, Tan, Atan, Atan2, Asin, Acos
                against an 80-digit reference, within the documented units
                in the last place
  types         ClassOf, PrimClassOf, the type tests, = on every kind, and
                the reports of operators given operands of the wrong kind
  depth         recursion up to the function stack's 16 records

--heap sets zvr's heap (65535 by default; at zvr's own 8192 collections run
inside the cases, and the ctest pass uses it).

A class listed in OFF (below) is a place where the machine or the library
and its documentation disagree, or a fault that is being fixed; it is left
out of a pass unless --all is given (or --only names it). A long campaign
runs with --all.

When a program's run differs from the model, the first case that differs
is run again alone: the finding (the case's source as a program of its own,
what the model expects and what came out) goes to --out as NNN-class.ns and
NNN-class.txt, at most --keep of each kind; the cases after it are run again
in a program of their own. The exit status is 1 when there is any finding or
the driver failed (a program that nsc refuses is a finding too).

With --seed, program k always comes from the same random source whatever
--jobs says, so a fixed-seed pass is the same pass every time (ctest runs
one as fault/differential).
"""

import argparse
import math
import multiprocessing
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
from decimal import Decimal, localcontext
from fractions import Fraction

# ---------------------------------------------------------------------------
# Classes of cases left out of a pass unless --all is given, each with why.

OFF = {
}

# ---------------------------------------------------------------------------
# Values of the model. Integers are Python ints kept within 30 bits, reals
# are floats, strings are str, nil is None; the others have a class here.

INT_MAX = (1 << 29) - 1
INT_MIN = -(1 << 29)
SETLENGTH_MAX = 16777203


def wrap(x):
    """x in the machine's 30-bit integers, as IntToRef keeps it."""
    return ((x + (1 << 29)) & ((1 << 30) - 1)) - (1 << 29)


def trunc_div(a, b):
    q = abs(a) // abs(b)
    return q if (a < 0) == (b < 0) else -q


class Truth:
    """The value true."""


TRUE = Truth()


class Char:
    def __init__(self, code):
        self.code = code & 0xFFFF


class Sym:
    def __init__(self, name):
        self.name = name


class ClassedArray(list):
    """An array whose class is a symbol other than array."""

    def __init__(self, cls, items):
        super().__init__(items)
        self.cls = cls


class Frame:
    def __init__(self, slots):
        self.slots = slots


def is_int(v):
    return isinstance(v, int) and not isinstance(v, bool)


def is_num(v):
    return is_int(v) or isinstance(v, float)


def boolean(b):
    return TRUE if b else None


def real_text(x):
    """The printer's text of a real: %g, and the x87 names of infinities
    and NaNs."""
    if math.isinf(x):
        return '-1.#INF0' if x < 0 else '1.#INF0'
    if math.isnan(x):
        return '-1.#IND0' if math.copysign(1.0, x) < 0 else '1.#QNAN'
    return '%g' % x


def char_text(code):
    c = code & 0xFF
    return chr(10 if c == 13 else c)


class Binary:
    """A binary object that is not a string, real or symbol: its class as
    printed (a symbol's name, or the text of another value) and length."""

    def __init__(self, cls, length, symbol=True):
        self.cls = cls
        self.length = length
        self.symbol = symbol


def show(v, quoted=True, depth=0, print_depth=0):
    """What Print (quoted) or Write writes for v at nesting depth, with the
    global printDepth."""
    if v is None:
        return 'NIL'
    if v is TRUE:
        return 'TRUE'
    if is_int(v):
        return str(v)
    if isinstance(v, float):
        return real_text(v)
    if isinstance(v, Char):
        return ('$' if quoted else '') + char_text(v.code)
    if isinstance(v, str):
        text = ''.join(char_text(ord(c)) for c in v)
        return '"' + text + '"' if quoted else text
    if isinstance(v, Sym):
        return v.name
    if isinstance(v, Frame):
        return '<frame>'
    if isinstance(v, Binary):
        return '<%s%s, length %d>' % ('' if v.symbol else 'Binary, class ', v.cls, v.length)
    if isinstance(v, list):
        if depth > print_depth:
            return '<array>'
        head = v.cls + ': ' if isinstance(v, ClassedArray) else ''
        return '[' + head + ', '.join(show(e, True, depth + 1, print_depth) for e in v) + ']'
    raise TypeError(v)


# ---------------------------------------------------------------------------
# Source text of values.

def lit(v):
    """A literal for an integer or a real; a negative one in parentheses."""
    if isinstance(v, float):
        assert math.isfinite(v)
        text = repr(v).replace('e+', 'e')
        if text.startswith('-'):
            return '(' + text + ')'
        return text
    assert is_int(v)
    if not INT_MIN <= v <= INT_MAX:
        raise Skip()  # a draw near an end that went past it
    return '(%d)' % v if v < 0 else str(v)


def ns_string(s):
    return '"' + s.replace('\\', '\\\\').replace('"', '\\"') + '"'


def source(v):
    """Source that makes v: arrays by an unquoted (writable) constructor."""
    if v is None:
        return 'nil'
    if v is TRUE:
        return 'true'
    if is_num(v):
        return lit(v)
    if isinstance(v, str):
        return ns_string(v)
    if isinstance(v, Char):
        if 0x21 <= v.code <= 0x7E and chr(v.code) not in '\\"\'':
            return '$' + chr(v.code)
        return '$\\u%04X' % v.code
    if isinstance(v, Sym):
        return "'" + v.name
    if isinstance(v, list):
        return '[' + ', '.join(source(e) for e in v) + ']'
    raise TypeError(v)


# ---------------------------------------------------------------------------
# Expected outcomes.

class Skip(Exception):
    """The drawn case lies outside what the model covers: draw another."""


class Stop(Exception):
    """The machine stops; pattern matches the first line of its report."""

    def __init__(self, pattern):
        super().__init__(pattern)
        self.pattern = pattern


def report(text):
    return Stop('^' + re.escape(text) + '$')


def library_error(name):
    # The library stops by calling a global function whose name begins with
    # its own name and a colon.
    return Stop('^' + re.escape('CallIgfn: no built-in global function: ' + name + ':'))


class Case:
    """One case: the statements of its function (@T stands for its tag
    string, @F for its name), the global functions it needs beside it, and
    its outcomes, each a list of printed lines and a Stop or None; the
    machine must give one of them."""

    def __init__(self, kind, body, outcomes, helpers=''):
        self.kind = kind
        self.body = body
        self.outcomes = outcomes
        self.helpers = helpers

    def may_stop(self):
        return any(stop is not None for _, stop in self.outcomes)


class Builder:
    """Collects a case's statements and what each prints, up to the first
    statement that stops the machine."""

    def __init__(self):
        self.statements = []
        self.lines = []
        self.stop = None
        self.helpers = []

    def do(self, statement):
        if self.stop is None:
            self.statements.append(statement)

    def show(self, expression, value_or_stop, text=None):
        """P(@T, expression), which prints value (or text) or stops."""
        if self.stop is not None:
            return
        self.statements.append('P(@T, %s)' % expression)
        if isinstance(value_or_stop, Stop):
            self.stop = value_or_stop
        else:
            self.lines.append(show(value_or_stop) if text is None else text)

    def fail(self, statement, stop):
        if self.stop is None:
            self.statements.append(statement)
            self.stop = stop

    def case(self, kind):
        return Case(kind, '; '.join(self.statements), [(self.lines, self.stop)],
                    '\n'.join(self.helpers))


def pad_locals(r, b):
    """Sometimes declares unused locals first, so that the case's own locals
    lie beyond the one-byte operands of get-var, set-var and incr-var, or
    beyond 255."""
    x = r.random()
    if x < 0.7:
        return
    count = r.choice([4, 5, 6, 7, 8, 9, 250, 251, 252, 253, 254, 255, 256, 300])
    b.do('local ' + ', '.join('q%d' % k for k in range(count)))


def attempt(fn, *args):
    """fn(*args), or the Stop it raises."""
    try:
        return fn(*args)
    except Stop as stop:
        return stop


# ---------------------------------------------------------------------------
# Random draws, leaning to the edges.

INT_EDGES = [0, 1, -1, 2, -2, 3, -3, 7, -7, 10, 31, 32, 255, 256, 32767, 32768, -32768,
             65535, 65536, -65536, 46340, 46341, 23170, (1 << 20) - 1, 1 << 20, -(1 << 20),
             (1 << 28) - 1, 1 << 28, -(1 << 28), INT_MAX, INT_MAX - 1, INT_MIN, INT_MIN + 1,
             INT_MAX // 2, INT_MIN // 2, 1 << 15, 1 << 16, 1 << 14]

SHIFT_COUNTS = [0, 1, 2, 3, 15, 16, 28, 29, 30, 31, 32, 33, 40, 64, 65535, 65536, 65537,
                -1, -2, -65536, -65535, INT_MAX, INT_MIN]

REAL_EDGES = [0.0, -0.0, 0.5, -0.5, 1.0, 1.5, -1.5, 2.5, -2.5, 0.1, 0.2, 1e300, -1e300, 1e-300,
              5e-324, 2.2250738585072014e-308, 1.7976931348623157e308, 3.0, 1e16, 2.0 ** 53,
              2.0 ** 31, -2.0 ** 31, 2.0 ** 29, -2.0 ** 29, INT_MAX + 0.5, INT_MIN - 0.5,
              123456.5, 1234567.0, 0.0001, 0.00001, 1e6, 999999.5, 1e-5, 3.141592653589793]


def r_int(r):
    x = r.random()
    if x < 0.55:
        v = r.choice(INT_EDGES)
        if r.random() < 0.3:
            v = wrap(v + r.randint(-2, 2))
        return v
    if x < 0.8:
        return r.randint(-40, 40)
    return r.randint(INT_MIN, INT_MAX)


def r_real(r):
    x = r.random()
    if x < 0.5:
        return r.choice(REAL_EDGES)
    if x < 0.75:
        return r.randint(-400, 400) / r.choice([1, 2, 4, 8, 10, 3])
    if x < 0.9:
        return r.uniform(-1e6, 1e6)
    return r_double(r)


def r_double(r, positive=False):
    """A finite double from random bits."""
    while True:
        bits = r.getrandbits(64)
        if positive:
            bits &= (1 << 63) - 1
        v = struct.unpack('>d', struct.pack('>Q', bits))[0]
        if math.isfinite(v):
            return v


def r_near(r, n):
    """A start, index or count near the length n, or at the integers' ends."""
    x = r.random()
    if x < 0.6:
        return r.choice([0, 1, n - 1, n, n + 1, n + 2, n // 2])
    if x < 0.85:
        return r.choice([INT_MAX, INT_MAX - 1, INT_MAX - n, INT_MAX - n + 1, INT_MIN, INT_MIN + 1,
                         -1, -2, (1 << 20) - 1, 1 << 20, 536870000])
    return r.randint(-3, n + 3)


def r_count(r, room, start):
    """A count for a range from start with room elements to the end: nil,
    within, just past, or so large that start + count wraps."""
    x = r.random()
    if x < 0.15:
        return None
    if x < 0.6:
        return max(0, r.choice([0, 1, room - 1, room, room // 2]))
    if x < 0.75:
        return r.choice([room + 1, room + 2, room + 100])
    if x < 0.92:
        return r.choice([INT_MAX, INT_MAX - 1, max(0, INT_MAX - start), max(0, INT_MAX - start + 1),
                         max(0, INT_MAX - start + 2), 536870000])
    return r.choice([-1, INT_MIN, -room - 1])


ALPHABET = 'abcdeXYZ019 .-_,;:!'


def r_text(r, longest=8):
    n = r.choice([0, 0, 1, 1, 2, 3, 4, 5, 6, longest])
    return ''.join(r.choice(ALPHABET) for _ in range(n))


def r_element(r):
    x = r.random()
    if x < 0.6:
        return r.choice([r.randint(-9, 99), r_int(r)])
    if x < 0.85:
        return r_text(r, 3)
    if x < 0.95:
        return None
    return [r.randint(0, 9) for _ in range(r.randint(0, 2))]


def r_array(r, longest=6):
    return [r_element(r) for _ in range(r.choice([0, 1, 2, 3, 4, 5, longest]))]


def r_int_array(r):
    return [r.choice([r.randint(-5, 9), r_int(r)]) for _ in range(r.choice([0, 1, 2, 3, 5, 8]))]


# ---------------------------------------------------------------------------
# Arithmetic of the machine, on the model's numbers.

def ieee_div(x, y):
    if y == 0.0:
        if x == 0.0 or math.isnan(x):
            return struct.unpack('>d', bytes.fromhex('fff8000000000000'))[0]
        negative = (math.copysign(1.0, x) < 0) != (math.copysign(1.0, y) < 0)
        return -math.inf if negative else math.inf
    return x / y


def op_arith(op, a, b):
    if is_int(a) and is_int(b):
        if op == '+':
            return wrap(a + b)
        if op == '-':
            return wrap(a - b)
        if op == '*':
            return wrap(a * b)
        if b == 0:
            raise report('FqfnDivide: integer division by zero')
        q = trunc_div(a, b)
        if a - q * b == 0:
            return wrap(q)
        return a / b
    x, y = float(a), float(b)
    if op == '+':
        return x + y
    if op == '-':
        return x - y
    if op == '*':
        return x * y
    return ieee_div(x, y)


def op_div(a, b):
    if not (is_int(a) and is_int(b)):
        raise report('EnsureIntegerOperands: expected both integer operands')
    if b == 0:
        raise report('FqfnDiv: division by zero')
    return wrap(trunc_div(a, b))


def op_mod(a, b):
    if not (is_int(a) and is_int(b)):
        raise report('IgfnMod: mod only takes integers')
    if b == 0:
        raise Skip()  # the machine's outcome is not documented
    return wrap(a - b * trunc_div(a, b))


def op_bit(op, a, b):
    if not (is_int(a) and is_int(b)):
        raise report('EnsureIntegerOperands: expected both integer operands')
    return wrap(a & b if op == 'BAnd' else a | b)


def op_bnot(a):
    if not is_int(a):
        raise report('FqfnBitNot: expected an integer')
    return wrap(~a)


def op_shift(op, a, b):
    if not (is_int(a) and is_int(b)):
        raise report('IgfnShl: << only takes integers' if op == '<<'
                     else 'IgfnShr: >> only takes integers')
    n = b & 0xFFFF
    if op == '<<':
        return wrap((a << n) if n < 32 else 0)
    return wrap(a >> min(n, 31))


def op_neg(a):
    if is_int(a):
        return wrap(-a)
    return -a


def op_abs(a):
    if is_int(a):
        return wrap(abs(a))
    if a == 0.0:
        raise Skip()  # the sign of Abs(-0.0) is not documented
    return abs(a)


def op_max(a, b):
    return b if b > a else a


def op_min(a, b):
    return b if b < a else a


def floor_of_whole(w):
    """What Floor makes of a whole number: its low 30 bits within 32 bits,
    0 beyond."""
    if -(1 << 31) <= w < (1 << 31):
        return wrap(w)
    return 0


def op_floor(a):
    if is_int(a):
        return a
    if not math.isfinite(a):
        raise Skip()
    return floor_of_whole(math.floor(a))


def op_real(a):
    if not is_int(a):
        raise report('IgfnReal: parameter must be integer')
    return float(a)


def compare(op, a, b):
    if op == '<':
        return a < b
    if op == '>':
        return a > b
    if op == '<=':
        return not a > b
    if op == '>=':
        return not a < b
    if op == '=':
        return a == b
    return a != b


# ---------------------------------------------------------------------------
# Generators. Each takes a random source and returns a Case, or raises Skip.

GENERATORS = []


def generator(name, weight, classes=()):
    """Registers a generator; classes are the finer classes of case that it
    makes besides its own name."""
    def register(fn):
        GENERATORS.append((name, weight, fn, [name] + ['%s/%s' % (name, c) for c in classes]))
        return fn
    return register


class Expr:
    """A generated expression: its source, its value (or the Stop it makes)
    and whether nsc can fold it (every leaf a literal)."""

    def __init__(self, text, value, constant):
        self.text = text
        self.value = value
        self.constant = constant


INT_OPS = ['+', '-', '*', 'div', 'mod', '/', 'neg', 'BAnd', 'BOr', 'BNot', '<<', '>>',
           'Abs', 'Min', 'Max', '+', '-', '*', 'div', 'mod']
REAL_OPS = ['+', '-', '*', '/', 'neg', 'Abs', 'Min', 'Max', 'Floor', 'Real', '+', '-', '*', '/']


class ExprMaker:
    """Random expression trees over literals, locals or parameters."""

    def __init__(self, r, form, reals):
        self.r = r
        self.form = form
        self.reals = reals
        self.names = []
        self.values = []
        self.negates_min = False

    def leaf(self, value=None):
        r = self.r
        if value is None:
            value = r_real(r) if self.reals and r.random() < 0.5 else r_int(r)
        if self.form == 'literal' or (self.form == 'mixed' and r.random() < 0.5):
            return Expr(lit(value), value, True)
        name = 'v%d' % len(self.names)
        self.names.append(name)
        self.values.append(value)
        return Expr(name, value, False)

    def tree(self, depth):
        r = self.r
        if depth == 0 or r.random() < 0.25:
            return self.leaf()
        op = r.choice(REAL_OPS if self.reals else INT_OPS)
        if op in ('neg', 'BNot', 'Abs', 'Floor', 'Real'):
            a = self.tree(depth - 1)
            if op == 'neg' and a.constant and a.value == INT_MIN:
                self.negates_min = True
            text = {'neg': '-(%s)'}.get(op, op + '(%s)') % a.text
            fn = {'neg': op_neg, 'BNot': op_bnot, 'Abs': op_abs, 'Floor': op_floor,
                  'Real': op_real}[op]
            return self.apply(text, fn, [a])
        a = self.tree(depth - 1)
        if op in ('<<', '>>') and r.random() < 0.7:
            b = self.leaf(r.choice(SHIFT_COUNTS))
        else:
            b = self.tree(depth - 1)
        if op in ('BAnd', 'BOr', 'Min', 'Max'):
            text = '%s(%s, %s)' % (op, a.text, b.text)
        else:
            text = '(%s %s %s)' % (a.text, op, b.text)
        if op in ('+', '-', '*', '/'):
            fn = lambda x, y: op_arith(op, x, y)
        elif op in ('BAnd', 'BOr'):
            fn = lambda x, y: op_bit(op, x, y)
        elif op in ('<<', '>>'):
            fn = lambda x, y: op_shift(op, x, y)
        else:
            fn = {'div': op_div, 'mod': op_mod, 'Min': op_min, 'Max': op_max}[op]
        return self.apply(text, fn, [a, b])

    @staticmethod
    def apply(text, fn, operands):
        constant = all(o.constant for o in operands)
        for o in operands:
            if isinstance(o.value, Stop):
                return Expr(text, o.value, constant)
            if isinstance(o.value, float) and math.isnan(o.value):
                raise Skip()  # which NaN comes out of two is the processor's choice
        value = attempt(fn, *[o.value for o in operands])
        if isinstance(value, Stop) and constant:
            raise Skip()  # nsc folds constants; what it does with an error is its own
        return Expr(text, value, constant)


def expression_case(r, reals, kind):
    form = r.choice(['literal', 'locals', 'locals', 'args', 'mixed'])
    maker = ExprMaker(r, form, reals)
    depth = r.choice([1, 1, 2, 2, 3, 4])
    shape = r.choice(['show', 'show', 'compare', 'exact'])
    if shape == 'compare':
        left, right = maker.tree(depth - 1), maker.tree(depth - 1)
        op = r.choice(['<', '>', '<=', '>=', '=', '<>'])
        text = '%s %s %s' % (left.text, op, right.text)
        if isinstance(left.value, Stop):
            value = left.value
        elif isinstance(right.value, Stop):
            value = right.value
        else:
            if any(isinstance(v, float) and math.isnan(v) for v in (left.value, right.value)):
                raise Skip()  # comparisons with a NaN are the machine's choice
            value = boolean(compare(op, left.value, right.value))
        expr = Expr(text, value, False)
    else:
        expr = maker.tree(depth)
        if shape == 'exact':
            if not isinstance(expr.value, float) or not math.isfinite(expr.value):
                raise Skip()
            expr = Expr('%s = %s' % (expr.text, lit(expr.value)), TRUE, False)
    if isinstance(expr.value, Stop) and form == 'args':
        form = 'locals'
    b = Builder()
    pad_locals(r, b)
    if form == 'args' and maker.names:
        b.helpers.append('func @F_f(%s) %s;' % (', '.join(maker.names), expr.text))
        call = '@F_f(%s)' % ', '.join(lit(v) for v in maker.values)
        b.show(call, expr.value)
    else:
        if maker.names:
            b.do('local ' + ', '.join('%s := %s' % (n, lit(v))
                                      for n, v in zip(maker.names, maker.values)))
        b.show(expr.text, expr.value)
    return b.case(kind + '/neg-min' if maker.negates_min else kind)


@generator('int_expr', 6, ['neg-min'])
def gen_int_expr(r):
    return expression_case(r, False, 'int_expr')


@generator('real_expr', 3, ['neg-min'])
def gen_real_expr(r):
    return expression_case(r, True, 'real_expr')


ROUND_FRACTIONS = [0.0, 0.5, 0.25, 0.75, 0.49999999999999994, 0.5000000000000001, 0.9999999999999999,
                   1e-9]


@generator('round', 1)
def gen_round(r):
    """Floor, Ceiling and Round of reals near whole numbers and halves, near
    the ends of the integers and beyond 32 bits."""
    whole = r.choice([0, 1, -1, 2, -3, 7, INT_MAX, INT_MIN, INT_MAX + 1, INT_MIN - 1,
                      (1 << 31) - 1, -(1 << 31), 1 << 31, -(1 << 31) - 1, 1 << 40, r.randint(-10**6, 10**6)])
    x = float(whole) + r.choice(ROUND_FRACTIONS) * r.choice([1, -1])
    if r.random() < 0.1:
        x = r_real(r)
    fn = r.choice(['Floor', 'Ceiling', 'Round'])
    exact = Fraction(x)
    if fn == 'Floor':
        w = math.floor(exact)
    elif fn == 'Ceiling':
        w = math.ceil(exact)
    else:
        w = math.floor(abs(exact) + Fraction(1, 2))
        w = -w if exact < 0 else w
    b = Builder()
    value = floor_of_whole(w)
    form = r.choice(['literal', 'local'])
    if form == 'local':
        b.do('local x := %s' % lit(x))
        arg = 'x'
    else:
        arg = lit(x)
    b.show('%s(%s)' % (fn, arg), value)
    b.show('ClassOf(%s(%s))' % (fn, arg), Sym('int'))
    if r.random() < 0.3:
        n = r_int(r)
        b.show('%s(%s)' % (fn, lit(n)), n)
    return b.case('round')


@generator('for_loop', 2)
def gen_for_loop(r):
    """Counted loops: the index wraps past the integers' ends; the limit
    and step are computed once; a step of 0 stops."""
    mode = r.random()
    if mode < 0.35:
        a = r_int(r)
        b = wrap(a + r.randint(-3, 12))
        c = r.choice([1, 1, 2, 3, -1, -2])
    elif mode < 0.7:
        end = r.choice([INT_MAX, INT_MIN])
        a = wrap(end - r.randint(-4, 6) if end == INT_MAX else end + r.randint(-4, 6))
        b = wrap(end + r.randint(-3, 0) if end == INT_MAX else end + r.randint(0, 3))
        c = r.choice([1, 2, 3, -1, -2, -3, 1 << 28, INT_MAX, INT_MIN])
    else:
        a, b = r_int(r), r_int(r)
        c = r.choice([r_int(r), r.choice([0, 1, -1, 1 << 28, -(1 << 28), INT_MAX, INT_MIN])])
    if r.random() < 0.2:
        return while_loop(r, a, b, c)
    cap = r.choice([None, None, r.randint(1, 12)])
    forms = r.choice(['literal', 'locals'])
    step = '' if c == 1 and r.random() < 0.5 else ' by %s' % ('c' if forms == 'locals' else lit(c))
    bumps_limit = forms == 'locals' and r.random() < 0.3
    builder = Builder()
    pad_locals(r, builder)
    if forms == 'locals':
        builder.do('local a := %s, b := %s, c := %s' % (lit(a), lit(b), lit(c)))
        head = 'for i := a to b%s do' % step
    else:
        head = 'for i := %s to %s%s do' % (lit(a), lit(b), step)
    body = ['n := n + 1', 's := s + i']
    if bumps_limit:
        body.append('b := b + 1')
    if cap is not None:
        body.append('if n >= %d then break' % cap)
    builder.do('local n := 0, s := 0')
    loop = '%s begin %s end' % (head, '; '.join(body))
    if c == 0:
        builder.fail(loop, report('InstructionLoop: branch-if-loop-not-done incr is zero'))
        return builder.case('for_loop')
    i, n, s = a, 0, 0
    while (c > 0 and i <= b) or (c < 0 and i >= b):
        n += 1
        s = wrap(s + i)
        if cap is not None and n >= cap:
            break
        if n > 300:
            raise Skip()
        i = wrap(i + c)
    builder.do(loop)
    builder.show('[n, s]', [n, s])
    return builder.case('for_loop')


def while_loop(r, start, limit, step):
    """while and repeat loops whose counter wraps: i := i + step until the
    test fails or a cap of passes is reached."""
    cap = r.randint(1, 10)
    test = r.choice(['<', '<=', '>', '>=', '<>'])
    kind = r.choice(['while', 'repeat'])
    b = Builder()
    pad_locals(r, b)
    b.do('local i := %s, n := 0' % lit(start))
    body = 'i := i + %s; n := n + 1; if n >= %d then break' % (lit(step), cap)
    i, n = start, 0
    if kind == 'while':
        b.do('while i %s %s do begin %s end' % (test, lit(limit), body))
        while compare(test, i, limit):
            i, n = wrap(i + step), n + 1
            if n >= cap:
                break
    else:
        b.do('repeat begin %s end until i %s %s' % (body, test, lit(limit)))
        while True:
            i, n = wrap(i + step), n + 1
            if n >= cap or compare(test, i, limit):
                break
    b.show('[n, i]', [n, i])
    return b.case('for_loop')


def arguments(r, b, values):
    """The argument texts of a call: literals, or locals declared in b."""
    if r.random() < 0.5:
        return [source(v) for v in values]
    names = []
    for k, v in enumerate(values):
        names.append('w%d' % k)
        b.do('local w%d := %s' % (k, source(v)))
    return names


def wraps(start, count):
    return count is not None and start >= 0 and count >= 0 and start + count > INT_MAX


def substr_model(s, start, count):
    n = len(s)
    if start < 0 or start > n:
        raise library_error('SubStr')
    if count is None:
        count = n - start
    elif count < 0:
        raise library_error('SubStr')
    return s[start:start + min(count, n - start)]


@generator('substr', 3, ['wrap'])
def gen_substr(r):
    s = r_text(r)
    start = r_near(r, len(s))
    count = r_count(r, len(s) - start, start)
    b = Builder()
    text, st, ct = arguments(r, b, [s, start, count])
    value = attempt(substr_model, s, start, count)
    if r.random() < 0.3:
        b.show('StrLen(SubStr(%s, %s, %s))' % (text, st, ct),
               value if isinstance(value, Stop) else len(value))
    else:
        b.show('SubStr(%s, %s, %s)' % (text, st, ct), value)
    return b.case('substr/wrap' if wraps(start, count) else 'substr')


@generator('strmunger', 2, ['past-end', 'wrap', 'start-beyond'])
def gen_strmunger(r):
    """StrMunger within the strings, with nil counts, appending, deleting,
    and the source being the destination; a count running past the end is
    clipped, a start beyond the end is out of range."""
    dst = r_text(r)
    n = len(dst)
    if r.random() < 0.1:
        # One of the starts beyond its string's end: an error.
        far = r.choice([1, 2, INT_MAX - n, 536870000])
        src = r_text(r)
        ds, ss = (n + far, 0) if r.random() < 0.5 else (r.randint(0, n), len(src) + far)
        if ds > INT_MAX or ss > INT_MAX:
            raise Skip()
        call = 'StrMunger(d, %s, %s, %s, %s, %s)' % (lit(ds), source(r.choice([None, 0, 1])),
                                                    ns_string(src), lit(ss), source(r.choice([None, 0, 1])))
        return Case('strmunger/start-beyond', 'local d := Clone(%s); P(@T, %s)' % (ns_string(dst), call),
                    [([], library_error('StrMunger'))])
    ds = r.choice([0, n, r.randint(0, n)])
    dc = r_count(r, n - ds, ds)
    if dc is not None and dc < 0:
        dc = 0
    source_kind = r.choice(['text', 'text', 'nil', 'self'])
    src = {'text': r_text(r), 'nil': '', 'self': dst}[source_kind]
    m = len(src)
    ss = r.choice([0, m, r.randint(0, m)])
    sc = r_count(r, m - ss, ss)
    if sc is not None and sc < 0:
        sc = 0
    if source_kind == 'nil':
        ss, sc = r.choice([(0, 0), (None, None), (r_int(r), r_int(r))])
    past = []
    if dc is not None and dc > n - ds:
        past.append((ds, dc))
        dc_used = n - ds
    else:
        dc_used = n - ds if dc is None else dc
    if source_kind != 'nil':
        if sc is not None and sc > m - ss:
            past.append((ss, sc))
            sc_used = m - ss
        else:
            sc_used = m - ss if sc is None else sc
        piece = src[ss:ss + sc_used]
    else:
        piece = ''
    result = dst[:ds] + piece + dst[ds + dc_used:]
    src_text = {'text': ns_string(src), 'nil': 'nil', 'self': 'd'}[source_kind]
    call = 'StrMunger(d, %s, %s, %s, %s, %s)' % (lit(ds), source(dc), src_text, source(ss), source(sc))
    statements = 'local d := Clone(%s); P(@T, %s = d); P(@T, d)' % (ns_string(dst), call)
    clipped = (['TRUE', show(result)], None)
    if not past:
        return Case('strmunger', statements, [clipped])
    kind = 'strmunger/wrap' if any(wraps(st, ct) for st, ct in past) else 'strmunger/past-end'
    return Case(kind, statements, [clipped])


@generator('arrayremovecount', 2, ['wrap'])
def gen_arrayremovecount(r):
    arr = r_array(r)
    n = len(arr)
    start = r.choice([0, 1, n - 1, n, n + 1, r.randint(0, n), INT_MAX, INT_MAX - 1, 1 << 20, 536870000])
    start = max(start, 0)
    count = r.choice([0, 1, 2, n - start, n - start + 1, INT_MAX, INT_MAX - start,
                      INT_MAX - start + 1, INT_MAX - start + 2, 536870000, r.randint(0, n)])
    count = max(count, 0)
    b = Builder()
    b.do('local a := %s' % source(arr))
    st, ct = arguments(r, b, [start, count])
    call = 'ArrayRemoveCount(a, %s, %s)' % (st, ct)
    if start + count > n:
        b.fail('P(@T, %s)' % call, library_error('ArrayRemoveCount'))
    else:
        b.show(call, None)
        b.show('a', arr[:start] + arr[start + count:])
    return b.case('arrayremovecount/wrap' if wraps(start, count) else 'arrayremovecount')


@generator('arrayinsert', 1, ['beyond'])
def gen_arrayinsert(r):
    arr = r_array(r)
    n = len(arr)
    pos = r.choice([0, n, r.randint(0, n), n, n + 1, n + 2, INT_MAX, 1 << 20])
    elem = r_element(r)
    b = Builder()
    b.do('local a := %s' % source(arr))
    (pt,) = arguments(r, b, [pos])
    if pos > n:
        b.fail('ArrayInsert(a, %s, %s)' % (source(elem), pt), library_error('ArrayInsert'))
        return b.case('arrayinsert/beyond')
    b.show('ArrayInsert(a, %s, %s) = a' % (source(elem), pt), TRUE)
    b.show('a', arr[:pos] + [elem] + arr[pos:])
    if r.random() < 0.3:
        b.show('Length(a)', n + 1)
    return b.case('arrayinsert')


@generator('arraypos', 1)
def gen_arraypos(r):
    b = Builder()
    which = r.random()
    if which < 0.3:
        size = r.choice([0, 1, 2, 5, -1, -2, INT_MIN])
        init = r.choice([None, 7, r_int(r), 'x'])
        value = library_error('Array') if size < 0 else [init] * size
        (sz,) = arguments(r, b, [size])
        b.show('Array(%s, %s)' % (sz, source(init)), value)
        if size >= 0:
            b.show('ClassOf(Array(%s, nil))' % sz, Sym('array'))
        return b.case('arraypos')
    arr = [r.choice([r.randint(-3, 6), float(r.randint(-3, 6)), r_int(r)]) for _ in range(r.choice([0, 1, 3, 6]))]
    item = r.choice(arr) if arr and r.random() < 0.7 else r.randint(-3, 6)
    if r.random() < 0.5:
        item = float(item) if is_int(item) else int(item)
    n = len(arr)
    start = r.choice([None, 0, 1, n - 1, n, n + 1, -1, INT_MIN, INT_MAX, r.randint(0, n)])
    b.do('local a := %s' % source(arr))
    (st,) = arguments(r, b, [start])
    first = 0 if start is None else max(start, 0)
    if r.random() < 0.3:
        test = 'func(x, e) e > x'
        found = next((i for i in range(first, n) if arr[i] > item), None)
    else:
        test = 'nil'
        found = next((i for i in range(first, n) if arr[i] == item), None)
    b.show('ArrayPos(a, %s, %s, %s)' % (source(item), st, test), found)
    if r.random() < 0.3:
        b.show('SetContains(a, %s)' % source(item), next((i for i in range(n) if arr[i] == item), None))
    return b.case('arraypos')


@generator('sets', 1)
def gen_sets(r):
    a = [r.randint(-2, 5) for _ in range(r.choice([0, 1, 3, 5]))]
    c = [r.randint(-2, 5) for _ in range(r.choice([0, 1, 3]))]
    b = Builder()
    b.do('local a := %s, c := %s' % (source(a), source(c)))
    which = r.choice(['add', 'remove', 'union', 'difference'])
    if which == 'add':
        v, unique = r.randint(-2, 5), r.choice([None, TRUE])
        expected = a + [v] if unique is None or v not in a else a
        b.show('SetAdd(a, %s, %s) = a' % (lit(v), source(unique)), TRUE)
        b.show('a', expected)
    elif which == 'remove':
        v = r.randint(-2, 5)
        expected = list(a)
        if v in expected:
            expected.remove(v)
        b.show('SetRemove(a, %s) = a' % lit(v), TRUE)
        b.show('a', expected)
    elif which == 'union':
        unique = r.choice([None, TRUE])
        expected = []
        for x in a + c:
            if unique is None or x not in expected:
                expected.append(x)
        b.show('SetUnion(a, c, %s)' % source(unique), expected)
    else:
        b.show('SetDifference(a, c)', [x for x in a if x not in c])
    return b.case('sets')


@generator('sort', 1)
def gen_sort(r):
    arr = r_int_array(r)
    test = r.choice(['nil', "'|<|", "'|>|", 'func(x, y) x - y'])
    if test.startswith('func'):
        arr = [r.randint(-1000, 1000) for _ in arr]
    expected = sorted(arr, reverse=test == "'|>|")
    b = Builder()
    b.do('local a := %s' % source(arr))
    b.show('Sort(a, %s, nil) = a' % test, TRUE)
    b.show('a', expected)
    return b.case('sort')


@generator('strpos', 2)
def gen_strpos(r):
    s = r_text(r)
    n = len(s)
    if n and r.random() < 0.6:
        at = r.randint(0, n - 1)
        sub = s[at:at + r.randint(1, 3)]
    else:
        sub = r_text(r, 3)
    b = Builder()
    which = r.random()
    if which < 0.6:
        start = r.choice([None, 0, 1, n - 1, n, n + 1, INT_MAX, INT_MIN, -1, r.randint(0, n)])
        first = 0 if start is None else start
        if sub == '' and (first < 0 or first >= n):
            raise Skip()  # "" at or past the end, or before the start: not documented
        if first >= n:
            found = None
        else:
            k = s.find(sub, max(first, 0))
            found = None if k < 0 else k
        text, su, st = arguments(r, b, [s, sub, start])
        b.show('StrPos(%s, %s, %s)' % (text, su, st), found)
    else:
        fn = r.choice(['BeginsWith', 'EndsWith'])
        if r.random() < 0.5 and n:
            sub = s[:r.randint(0, n)] if fn == 'BeginsWith' else s[r.randint(0, n):]
        value = s.startswith(sub) if fn == 'BeginsWith' else s.endswith(sub)
        text, su = arguments(r, b, [s, sub])
        b.show('%s(%s, %s)' % (fn, text, su), boolean(value))
    return b.case('strpos')


def fold(s):
    return ''.join(c.lower() if 'A' <= c <= 'Z' else c for c in s)


def order(a, b):
    return (a > b) - (a < b)


@generator('strcmp', 1)
def gen_strcmp(r):
    letters = 'aAbBz_0'
    x = ''.join(r.choice(letters) for _ in range(r.choice([0, 1, 2, 3])))
    y = r.choice([x, x.upper(), x + r.choice(letters), ''.join(r.choice(letters) for _ in range(r.choice([0, 1, 2, 3])))])
    b = Builder()
    tx, ty = arguments(r, b, [x, y])
    fn = r.choice(['StrCompare', 'StrExactCompare', 'StrEqual', '<', '>', '<=', '>=', 'Max', 'Min'])
    if fn == 'StrCompare':
        b.show('StrCompare(%s, %s)' % (tx, ty), order(fold(x), fold(y)))
    elif fn == 'StrExactCompare':
        b.show('StrExactCompare(%s, %s)' % (tx, ty), order(x, y))
    elif fn == 'StrEqual':
        b.show('StrEqual(%s, %s)' % (tx, ty), boolean(fold(x) == fold(y)))
    elif fn in ('Max', 'Min'):
        # The larger or smaller by character codes; on a tie the first,
        # which is told from the second by identity.
        first = y > x if fn == 'Max' else y < x
        b.show('%s(%s, %s)' % (fn, tx, ty), y if first else x)
        if r.random() < 0.5:
            b.do('local p := Clone(%s), q := Clone(%s)' % (ns_string(x), ns_string(y)))
            b.show('%s(p, q) = %s' % (fn, 'q' if first else 'p'), TRUE)
    else:
        b.show('%s %s %s' % (tx, fn, ty), boolean(compare(fn, x, y)))
    return b.case('strcmp')


@generator('strreplace', 1)
def gen_strreplace(r):
    s = ''.join(r.choice('ab.') for _ in range(r.choice([0, 1, 3, 5, 8])))
    sub = r.choice(['a', 'ab', 'aa', '', '.', 'b.a', s])
    repl = r.choice(['', 'x', 'yz', 'aba', s])
    count = r.choice([None, 0, 1, 2, INT_MAX])
    self_sub = sub == s and r.random() < 0.5
    self_repl = repl == s and r.random() < 0.5
    if sub == '':
        found, result = 0, s
    else:
        found = s.count(sub) if count is None else min(count, s.count(sub))
        result = s.replace(sub, repl, found)
    call = 'StrReplace(d, %s, %s, %s)' % ('d' if self_sub else ns_string(sub),
                                          'd' if self_repl else ns_string(repl), source(count))
    b = Builder()
    b.do('local d := Clone(%s)' % ns_string(s))
    b.show(call, found)
    b.show('d', result)
    return b.case('strreplace')


@generator('strcase', 1)
def gen_strcase(r):
    s = ''.join(r.choice('aZm \t_9') for _ in range(r.choice([0, 1, 3, 6])))
    fn = r.choice(['Upcase', 'Downcase', 'TrimString'])
    if fn == 'Upcase':
        result = ''.join(c.upper() if 'a' <= c <= 'z' else c for c in s)
    elif fn == 'Downcase':
        result = fold(s)
    else:
        result = s.strip(' \t')
    b = Builder()
    b.do('local d := Clone(%s)' % ns_string(s))
    b.show('%s(d) = d' % fn, TRUE)
    b.show('d', result)
    if fn == 'TrimString':
        b.show('Length(d)', 2 * len(result) + 2)
    return b.case('strcase')


def string_units(s):
    return [ord(c) for c in s] + [0]


def units_strlen(units):
    u = len(units)
    return u - 1 if u and units[-1] == 0 else u


@generator('setlength', 2)
def gen_setlength(r):
    b = Builder()
    which = r.random()
    if which < 0.35:
        arr = r_array(r)
        n = len(arr)
        k = r.choice([0, 1, n - 1, n, n + 1, n + 3]) if n else r.choice([0, 1, 3])
        k = max(k, 0)
        b.do('local a := %s' % source(arr))
        (kt,) = arguments(r, b, [k])
        b.show('SetLength(a, %s) = a' % kt, TRUE)
        b.show('a', (arr + [None] * k)[:k])
        b.show('Length(a)', k)
        if r.random() < 0.5:
            i = r.choice([k - 1, k, k + 1])
            if i >= 0:
                b.show('a[%d]' % i, attempt(aref_model, Obj('array', (arr + [None] * k)[:k]), i))
        return b.case('setlength')
    if which < 0.7:
        s = r_text(r)
        full = 2 * len(s) + 2
        k = r.choice([0, 1, 2, 3, full - 2, full - 1, full, full + 1, full + 2, full + 5])
        k = max(k, 0)
        data = b''.join(struct.pack('>H', u) for u in string_units(s))
        data = (data + b'\0' * k)[:k]
        units = [struct.unpack('>H', data[2 * i:2 * i + 2])[0] for i in range(k // 2)]
        strlen = units_strlen(units)
        b.do('local s := Clone(%s)' % ns_string(s))
        (kt,) = arguments(r, b, [k])
        b.do('SetLength(s, %s)' % kt)
        b.show('Length(s)', k)
        b.show('StrLen(s)', strlen)
        b.do('local o := []')
        b.do('for i := 0 to StrLen(s) - 1 do AddArraySlot(o, Ord(s[i]))')
        b.show('o', units[:strlen])
        if r.random() < 0.5:
            i = r.choice([k // 2 - 1, k // 2, k // 2 + 1])
            if i >= 0:
                value = attempt(aref_model, Obj('string', units), i)
                b.show('Ord(s[%d])' % i, value if isinstance(value, Stop) else value.code)
        return b.case('setlength')
    # The reports, in the order SetLength checks.
    obj = r.choice(['array', 'string', 'literal', 'quoted', 'int', 'nil', 'frame'])
    length = r.choice([0, 1, 4, -1, INT_MIN, SETLENGTH_MAX + 1, INT_MAX, 1.5, None])
    text = {'array': '[1, 2]', 'string': 'Clone("ab")', 'literal': '"ab"', 'quoted': "'[1, 2]",
            'int': '5', 'nil': 'nil', 'frame': '{x: 1}'}[obj]
    if obj in ('int', 'nil'):
        stop = report("IgfnSetLength: can't resize immediate")
    elif obj in ('literal', 'quoted'):
        stop = report('IgfnSetLength: read-only')
    elif not is_int(length):
        stop = report('IgfnSetLength: length must be an integer')
    elif length < 0 or length > SETLENGTH_MAX:
        stop = report('IgfnSetLength: length must be from 0 to 16777203 bytes')
    elif obj == 'frame':
        stop = report('IgfnSetLength: object must be array or binary object')
    else:
        raise Skip()
    b.do('local x := %s' % text)
    (lt,) = arguments(r, b, [length])
    b.fail('SetLength(x, %s)' % lt, stop)
    return b.case('setlength')


def copy_items(items):
    if isinstance(items, ClassedArray):
        return ClassedArray(items.cls, items)
    return list(items)


class Obj:
    """An object for element access: kind array, string (its units, the
    terminating 0 among them), frame, binary, immediate; read-only or not."""

    def __init__(self, kind, items=None, readonly=False):
        self.kind = kind
        self.items = items
        self.readonly = readonly


def aref_model(obj, index, setting=False):
    """The element access's checks, in its order; the element read."""
    if not is_int(index):
        raise report('Aref: index for aref/set-aref must be an integer')
    if index < 0:
        raise report('Aref: index for aref/set-aref must be non-negative')
    if obj.kind == 'immediate':
        raise report("Aref: object for aref/set-aref can't be immediate")
    if setting and obj.readonly:
        raise report('Aref: read-only')
    if obj.kind == 'array':
        if index >= len(obj.items):
            raise report('Aref: array index out of bounds')
        return obj.items[index]
    if obj.kind == 'binary':
        raise report('Aref: binary object is not a string')
    if obj.kind == 'string':
        if index >= len(obj.items):
            raise report('Aref: string index out of bounds')
        return Char(obj.items[index])
    raise report('Aref: object for aref/set-aref must be array or string')


def r_aref_object(r):
    """(source, Obj, whether the source is a constructor or literal)."""
    kind = r.choice(['literal', 'clone', 'array', 'array', 'quoted', 'frame', 'int', 'nil', 'char',
                     'true', 'real', 'symbol', 'classed string', 'classed array'])
    if kind == 'classed string':
        return "SetClass(Clone(%s), 'zq)" % ns_string(r_text(r)), Obj('binary'), False
    if kind == 'classed array':
        arr = r_array(r)
        return "SetClass(%s, 'zq)" % source(arr), Obj('array', ClassedArray('zq', arr)), False
    if kind in ('literal', 'clone'):
        s = r_text(r)
        text = ns_string(s) if kind == 'literal' else 'Clone(%s)' % ns_string(s)
        return text, Obj('string', string_units(s), kind == 'literal'), True
    if kind == 'array':
        arr = r_array(r)
        return source(arr), Obj('array', arr), True
    if kind == 'quoted':
        arr = [r.randint(-9, 99) for _ in range(r.choice([0, 1, 3, 5]))]
        return "'[%s]" % ', '.join(str(e) for e in arr), Obj('array', arr, True), True
    if kind == 'frame':
        return '{x: 1, y: 2}', Obj('frame'), False
    if kind == 'real':
        return '1.5', Obj('binary', readonly=True), False
    if kind == 'symbol':
        return "'zq", Obj('binary', readonly=True), False
    return {'int': '5', 'nil': 'nil', 'char': '$a', 'true': 'true'}[kind], Obj('immediate'), False


def element_text(obj, index, value, expression):
    """What to print for an element: a string's character by its code when
    it would not print as itself."""
    if isinstance(value, Char) and not (0x20 <= value.code <= 0x7E):
        return 'Ord(%s)' % expression, value.code
    return expression, value


@generator('aref', 5, ['loop', 'store'])
def gen_aref(r):
    text, obj, constructed = r_aref_object(r)
    size = len(obj.items) if obj.items is not None else 2
    index = r.choice([r_near(r, size), r_near(r, size), r.choice([1.0, None, 0.5])])
    b = Builder()
    pad_locals(r, b)
    form = r.choice(['locals', 'locals', 'literal index', 'constructor', 'loop', 'store', 'store',
                     'function', 'loop store'])
    if form == 'constructor' and not constructed:
        form = 'literal index'
    if form in ('loop', 'loop store') and obj.kind not in ('array', 'string'):
        form = 'locals'
    index_text = source(index)
    if form == 'loop':
        lo = max(0, size - r.randint(1, 4))
        hi = size - 1 + r.choice([0, 0, 1, 2])
        b.do('local a := %s' % text)
        statement = 'for i := %d to %d do P(@T, %sa[i]%s)' % (
            lo, hi, 'Ord(' if obj.kind == 'string' else '', ')' if obj.kind == 'string' else '')
        lines = []
        stop = None
        for i in range(lo, hi + 1):
            value = attempt(aref_model, obj, i)
            if isinstance(value, Stop):
                stop = value
                break
            lines.append(show(value.code if isinstance(value, Char) else value))
        b.do(statement)
        b.lines.extend(lines)
        b.stop = stop
        return b.case('aref/loop')
    if form == 'loop store':
        lo = max(0, size - r.randint(1, 4))
        hi = size - 1 + r.choice([0, 0, 1, 2])
        new = Char(ord('Q')) if obj.kind == 'string' else r_element(r)
        b.do('local a := %s' % text)
        items = copy_items(obj.items)
        for i in range(lo, hi + 1):
            outcome = attempt(aref_model, obj, i, True)
            if isinstance(outcome, Stop):
                b.fail('for i := %d to %d do a[i] := %s' % (lo, hi, source(new)), outcome)
                return b.case('aref/store')
            items[i] = new.code if obj.kind == 'string' else new
        b.do('for i := %d to %d do a[i] := %s' % (lo, hi, source(new)))
        if obj.kind == 'array':
            b.show('a', items)
        else:
            strlen = units_strlen(items)
            b.show('StrLen(a)', strlen)
            b.show('a', ''.join(chr(u) for u in items[:strlen]))
        return b.case('aref/store')
    if form in ('store',):
        if obj.kind == 'string':
            new = Char(r.choice([ord('Q'), ord('!'), 0x41, 0x7A]))
        else:
            new = r_element(r)
        b.do('local a := %s, i := %s' % (text, index_text))
        outcome = attempt(aref_model, obj, index, True)
        if isinstance(outcome, Stop):
            b.fail('a[i] := %s' % source(new), outcome)
            return b.case('aref/store')
        if r.random() < 0.5:
            b.show('a[i] := %s' % source(new), new)
        else:
            b.do('a[i] := %s' % source(new))
        if obj.kind == 'array':
            items = copy_items(obj.items)
            items[index] = new
            b.show('a', items)
        else:
            units = list(obj.items)
            units[index] = new.code
            strlen = units_strlen(units)
            b.show('StrLen(a)', strlen)
            b.show('a', ''.join(chr(u) for u in units[:strlen]))
        return b.case('aref/store')
    value = attempt(aref_model, obj, index)
    if form == 'locals':
        b.do('local a := %s, i := %s' % (text, index_text))
        expression = 'a[i]'
    elif form == 'literal index':
        b.do('local a := %s' % text)
        expression = 'a[%s]' % index_text
    elif form == 'constructor':
        expression = '%s[%s]' % (text, index_text)
    else:
        b.helpers.append('func @F_g(a, i) a[i];')
        expression = '@F_g(%s, %s)' % (text, index_text)
    expression, value = element_text(obj, index, value, expression)
    b.show(expression, value)
    return b.case('aref')


@generator('length', 1)
def gen_length(r):
    b = Builder()
    which = r.choice(['array', 'string', 'literal', 'frame', 'real', 'immediate', 'strlen-other'])
    if which == 'array':
        arr = r_array(r)
        b.show('Length(%s)' % source(arr), len(arr))
    elif which in ('string', 'literal'):
        s = r_text(r, 20)
        text = ns_string(s) if which == 'literal' else 'Clone(%s)' % ns_string(s)
        (t,) = arguments(r, b, [s]) if which == 'literal' else (text,)
        b.show('Length(%s)' % t, 2 * len(s) + 2)
        b.show('StrLen(%s)' % t, len(s))
    elif which == 'frame':
        k = r.randint(0, 4)
        b.show('Length({%s})' % ', '.join('s%d: %d' % (i, i) for i in range(k)), k)
    elif which == 'real':
        b.show('Length(%s)' % lit(r_real(r) or 1.5), 8)
    elif which == 'immediate':
        b.do('local x := %s' % r.choice(['5', 'nil', '$a', 'true', lit(r_int(r))]))
        b.fail('Length(x)', report('FqfnLength: unexpected immediate'))
    else:
        b.do('local x := %s' % r.choice(['5', 'nil', "'zq", '[1]', '1.5', '{x: 1}']))
        b.fail('StrLen(x)', report('IgfnStrLen: not a string'))
    return b.case('length')


def write_text(v):
    return show(v, quoted=False)


@generator('stringer', 2)
def gen_stringer(r):
    b = Builder()
    which = r.random()
    if which < 0.4:
        def item():
            x = r.random()
            if x < 0.4:
                return r_int(r)
            if x < 0.6:
                return r_text(r, 4)
            if x < 0.7:
                return Char(r.choice(b'aZ09!.'))
            if x < 0.8:
                return r.choice([None, TRUE, Sym('zq')])
            if x < 0.9:
                return r_real(r)
            return r_int_array(r)[:3]
        items = [item() for _ in range(r.choice([2, 2, 3, 4]))]
        ops = [r.choice(['&', '&&']) for _ in items[1:]]
        texts = arguments(r, b, items)
        expression = texts[0]
        result = write_text(items[0])
        for op, t, v in zip(ops, texts[1:], items[1:]):
            expression += ' %s %s' % (op, t)
            result += (' ' if op == '&&' else '') + write_text(v)
        b.show(expression, result)
        return b.case('stringer')
    if which < 0.6:
        if r.random() < 0.3:
            x = r_real(r)
            b.show('NumberStr(%s)' % lit(x), real_text(x))
            return b.case('stringer')
        n = r_int(r)
        (t,) = arguments(r, b, [n])
        b.show('NumberStr(%s)' % t, str(n))
        b.show('StringToNumber(NumberStr(%s)) = %s' % (t, t), TRUE)
        return b.case('stringer')
    if which < 0.85:
        x = r.random()
        if x < 0.4:
            n = r.choice(INT_EDGES + [INT_MAX + 1, INT_MIN - 1, 10**9, -10**9, r.randint(-99, 99)])
            text = r.choice(['', ' ', '+']) + str(n) + r.choice(['', ' '])
            if text.strip().startswith('+-'):
                raise Skip()
            if INT_MIN <= n <= INT_MAX:
                value = n
            else:
                value = float(n)
        elif x < 0.8:
            digits = r.randint(1, 15)
            mantissa = ''.join(r.choice('0123456789') for _ in range(digits))
            mantissa = str(int(mantissa))
            point = r.randint(0, len(mantissa))
            body = (mantissa[:point] or '0') + '.' + mantissa[point:] if r.random() < 0.8 else mantissa
            after = len(body) - body.index('.') - 1 if '.' in body else 0
            exponent = r.choice([None, r.randint(-10, 10)])
            scale = (exponent or 0) - after
            if len(body.replace('.', '')) > 15 or not -22 <= scale <= 22:
                raise Skip()
            text = r.choice(['', '-']) + body + ('' if exponent is None else 'e%d' % exponent)
            if '.' not in body and exponent is None:
                raise Skip()
            value = float(text)
        else:
            text = r.choice(['', ' ', '-', '+', '.', 'e5', '1e', '1.5.2', '12a', 'a12', '--1', '1 2', '0x10'])
            value = None
        (t,) = arguments(r, b, [text])
        if isinstance(value, float):
            b.show('StringToNumber(%s) = %s' % (t, lit(value)), TRUE)
            b.show('ClassOf(StringToNumber(%s))' % t, Sym('Real'))
        else:
            b.show('StringToNumber(%s)' % t, value)
            if value is not None:
                b.show('ClassOf(StringToNumber(%s))' % t, Sym('int'))
        return b.case('stringer')
    # Chr and Ord.
    n = r.choice([r_int(r), 65, 65601, 0x20AC, -1, 65536, 65535])
    (t,) = arguments(r, b, [n])
    b.show('Ord(Chr(%s))' % t, n & 0xFFFF)
    if 0x21 <= (n & 0xFFFF) <= 0x7E:
        b.show('Chr(%s)' % t, Char(n))
    if r.random() < 0.2:
        b.do('local x := %s' % r.choice(['1.5', '"a"', 'nil']))
        b.fail('Chr(x)', report('IgfnChr: expected an integer'))
    elif r.random() < 0.2:
        b.do('local x := %s' % r.choice(['65', '"a"', 'nil']))
        b.fail('Ord(x)', report('IgfnOrd: expected a character'))
    return b.case('stringer')


def exact_power(x, y):
    """x^y as a double when the documented repeated squaring must give it
    exactly: x a power of two (or of 3 or 10 with a result below 2^53);
    overflow is an infinity and underflow a zero, with the sign of the
    result. (value, kind) or Skip."""
    negative = x < 0 and y % 2 == 1
    mag = abs(x)
    if mag == 1:
        return (-1.0 if negative else 1.0), 'pow'
    k = {2: 1, 4: 2, 0.5: -1, 0.25: -2}.get(mag)
    if k is None:
        if y < 0 or y > 40 or mag ** y >= 2 ** 53:
            raise Skip()
        v = float(mag ** y)
        return (-v if negative else v), 'pow'
    e = k * y
    if e > 1023:
        v, kind = math.inf, 'pow/overflow'
    elif e < -1075 or e == -1075:  # 2^-1075 is halfway and rounds to even, 0
        v, kind = 0.0, 'pow/underflow'
    elif e < -1022:
        v, kind = math.ldexp(1.0, e), 'pow/subnormal'
    else:
        v, kind = math.ldexp(1.0, e), 'pow'
    if abs(y) > 536870000:
        kind = 'pow/min-y' if y == INT_MIN else 'pow/huge-y'
    return (-v if negative else v), kind


@generator('pow', 1, ['overflow', 'underflow', 'subnormal', 'huge-y', 'min-y'])
def gen_pow(r):
    x = r.choice([2, -2, 0.5, -0.5, 4, 0.25, 1, -1, 3, 10, 2.0, -2.0])
    y = r.choice([r.randint(-40, 40), r.randint(-1100, 1100), r.choice([0, 1, -1, 1023, 1024, -1022,
                  -1074, -1075, -1076, 536870910, -536870910, 536870911, -536870911, -536870912,
                  536870909, 1 << 20, -(1 << 20)])])
    value, kind = exact_power(x, y)
    real_y = r.random() < 0.2 and abs(y) <= 536870910
    yt = lit(float(y)) if real_y else lit(y)
    b = Builder()
    if math.isfinite(value) and value != 0.0:
        b.show('Pow(%s, %s) = %s' % (lit(x), yt, lit(value)), TRUE)
    else:
        b.show('Pow(%s, %s)' % (lit(x), yt), value)
    return b.case(kind)


@generator('sqrt', 1, ['max'])
def gen_sqrt(r):
    x = r.choice([r_double(r, True), float(r.randint(0, 10**6)), float(r.randint(0, 3000) ** 2),
                  math.ldexp(1.0, r.randint(-1074, 1023)), r.uniform(0, 4), 5e-324,
                  r.choice([sys.float_info.max] + [r_double(r, True)] * 9)])
    b = Builder()
    arg = lit(x)
    if x == int(x) and x < INT_MAX and r.random() < 0.5:
        arg = lit(int(x))
    b.show('Sqrt(%s) = %s' % (arg, lit(math.sqrt(x))), TRUE)
    if r.random() < 0.2:
        b.show('IsNaN(Sqrt(%s))' % lit(-x if x else -1.0), TRUE)
    return b.case('sqrt/max' if x == sys.float_info.max else 'sqrt')


@generator('log10', 1, ['wide'])
def gen_log10(r):
    k = r.choice([r.randint(-22, 22), r.randint(-311, 308), r.choice([-311, -310, -308, -307, 308])])
    b = Builder()
    if 0 <= k <= 8 and r.random() < 0.5:
        b.show('Log10(%d) = %d' % (10 ** k, k), TRUE)
    else:
        b.show('Log10(1e%d) = %s' % (k, lit(k)), TRUE)
    return b.case('log10' if -22 <= k <= 22 else 'log10/wide')


# The real functions other than Sqrt are documented within this many units
# in the last place of the exact result (Sin, Cos and Tan for arguments up
# to about 10^6; Pow with a whole y is exact, in the pow class).
ULP_BOUND = 1


def d_pi():
    """pi to the context's precision (the decimal module's own recipe)."""
    with localcontext() as ctx:
        ctx.prec += 2
        lasts, t, s, n, na, d, da = 0, Decimal(3), 3, 1, 0, 0, 24
        while s != lasts:
            lasts = s
            n, na = n + na, na + 8
            d, da = d + da, da + 32
            t = (t * n) / d
            s += t
    return +s


def d_sin_cos(x):
    """(sin x, cos x), x reduced by 2 pi first."""
    pi = d_pi()
    x = x - (x / (2 * pi)).to_integral_value() * 2 * pi
    terms = []
    for start in (1, 0):
        total, term, k = Decimal(0), Decimal(1), 0
        if start == 1:
            term = x
            k = 1
        while True:
            total += term
            term = -term * x * x / ((k + 1) * (k + 2))
            k += 2
            if abs(term) < Decimal(10) ** -90:
                break
        terms.append(total)
    return terms[0], terms[1]


def d_atan(x):
    if x < 0:
        return -d_atan(-x)
    if x > 1:
        return d_pi() / 2 - d_atan(1 / x)
    halvings = 0
    while x > Decimal('0.125'):
        x = x / (1 + (1 + x * x).sqrt())
        halvings += 1
    total, term, k = Decimal(0), x, 1
    while abs(term) > Decimal(10) ** -90:
        total += term / k
        term = -term * x * x
        k += 2
    return total * (2 ** halvings)


def d_atan2(y, x):
    pi = d_pi()
    if x > 0:
        return d_atan(y / x)
    if x < 0:
        return d_atan(y / x) + (pi if y >= 0 else -pi)
    return pi / 2 if y > 0 else -pi / 2


def exact_of(fn, args):
    """The exact value of the function at the doubles args, to 80 digits."""
    with localcontext() as ctx:
        ctx.prec = 80
        x = [Decimal(a) for a in args]
        if fn == 'Exp':
            return x[0].exp()
        if fn == 'Log':
            return x[0].ln()
        if fn == 'Log10':
            return x[0].log10()
        if fn in ('Sin', 'Cos', 'Tan'):
            sin, cos = d_sin_cos(x[0])
            return {'Sin': sin, 'Cos': cos, 'Tan': sin / cos if cos else None}[fn]
        if fn == 'Atan':
            return d_atan(x[0])
        if fn == 'Atan2':
            return d_atan2(x[0], x[1])
        root = (1 - x[0] * x[0]).sqrt()
        if fn == 'Asin':
            return d_atan2(x[0], root)
        return d_atan2(root, x[0])


def accuracy_argument(r, fn):
    if fn == 'Exp':
        return [r.choice([r.uniform(-700, 700), r.uniform(-1, 1), r.uniform(-1e-8, 1e-8),
                          float(r.randint(-700, 700)), r.uniform(-40, 40)])]
    if fn in ('Log', 'Log10'):
        return [r.choice([r_double(r, True), r.uniform(0.5, 2), 1 + r.uniform(-1e-6, 1e-6),
                          float(r.randint(1, 10**6)), r.uniform(0, 1e-300)])]
    if fn in ('Sin', 'Cos', 'Tan'):
        k = r.randint(-600000, 600000)
        return [r.choice([r.uniform(-10, 10), r.uniform(-1e6, 1e6), k * math.pi / 2,
                          math.nextafter(k * math.pi / 2, math.inf), r.uniform(-1e-5, 1e-5)])]
    if fn == 'Atan':
        return [r.choice([r_double(r), r.uniform(-3, 3), r.uniform(-1e-6, 1e-6), r.uniform(1e10, 1e20)])]
    if fn == 'Atan2':
        return [r.choice([r.uniform(-5, 5), r_double(r)]), r.choice([r.uniform(-5, 5), r_double(r)])]
    return [r.choice([r.uniform(-1, 1), 1 - r.uniform(0, 1e-6), -1 + r.uniform(0, 1e-6),
                      r.uniform(-1e-6, 1e-6), r.uniform(0.4, 0.6)])]


@generator('accuracy', 2, ['exp', 'log', 'log10', 'sin', 'cos', 'tan', 'atan', 'atan2', 'asin',
                           'acos'])
def gen_accuracy(r):
    """A real function against its exact value: the case prints the
    distance of the result from the double nearest to the exact value, in
    units in the last place (an exact subtraction and a division by a power
    of two), and the model allows each whole distance that keeps the result
    within ULP_BOUND units of the exact value."""
    fn = r.choice(['Exp', 'Log', 'Log10', 'Sin', 'Cos', 'Tan', 'Atan', 'Atan2', 'Asin', 'Acos'])
    args = accuracy_argument(r, fn)
    if any(a == 0.0 or not math.isfinite(a) for a in args):
        raise Skip()
    exact = exact_of(fn, args)
    if exact is None or exact == 0:
        raise Skip()
    ref = float(exact)
    if not math.isfinite(ref) or abs(ref) < 2.2250738585072014e-308 * 4:
        raise Skip()  # an infinity, or a subnormal result
    if math.frexp(ref)[0] in (0.5, -0.5):
        raise Skip()  # at a power of two the units on either side differ
    ulp = math.ulp(ref)
    with localcontext() as ctx:
        ctx.prec = 80
        off = (exact - Decimal(ref)) / Decimal(ulp)
        allowed = [k for k in range(-ULP_BOUND - 1, ULP_BOUND + 2) if abs(k - off) <= ULP_BOUND]
    call = '%s(%s)' % (fn, ', '.join(lit(a) for a in args))
    statement = 'P(@T, (%s - %s) / %s)' % (call, lit(ref), lit(ulp))
    return Case('accuracy/' + fn.lower(), statement, [([str(k)], None) for k in allowed])


@generator('random', 1)
def gen_random(r):
    lo = r.choice([0, 1, -1, INT_MIN, INT_MAX, r_int(r), -5])
    hi = r.choice([lo, lo + 1, INT_MAX, INT_MIN, r_int(r), 5])
    hi = wrap(hi)
    b = Builder()
    lt, ht = arguments(r, b, [lo, hi])
    if lo > hi:
        b.fail('Random(%s, %s)' % (lt, ht), library_error('Random'))
        return b.case('random')
    b.do('local x := Random(%s, %s)' % (lt, ht))
    b.show('[ClassOf(x), x >= %s, x <= %s]' % (lt, ht), [Sym('int'), TRUE, TRUE])
    seed = r_int(r)
    b.do('SetRandomSeed(%s); x := Random(%s, %s); SetRandomSeed(%s)' % (lit(seed), lt, ht, lit(seed)))
    b.show('Random(%s, %s) = x' % (lt, ht), TRUE)
    return b.case('random')


def r_nested(r, depth):
    """An array of small integers, strings, frames and arrays."""
    items = []
    for _ in range(r.randint(0, 3)):
        x = r.random()
        if depth > 0 and x < 0.4:
            items.append(r_nested(r, depth - 1))
        elif x < 0.6:
            items.append(r.randint(-9, 99))
        elif x < 0.8:
            items.append(r_text(r, 3))
        else:
            items.append(Frame({}))
    return items


def nested_source(v):
    if isinstance(v, Frame):
        return '{x: 1}'
    if isinstance(v, list):
        return '[' + ', '.join(nested_source(e) for e in v) + ']'
    return source(v)


@generator('print', 2)
def gen_print(r):
    """The printer: printDepth over nested and self-containing arrays (in
    Print and in &), classes of arrays and binary objects, characters
    above 255, Write against Print, reals of every size."""
    b = Builder()
    which = r.random()
    if which < 0.35:
        depth_value = r.choice([-1, 0, 0, 1, 2, 3, 1.5, '"x"', None])
        counted = depth_value if is_int(depth_value) else 0
        b.do('vars.printDepth := %s' % (depth_value if isinstance(depth_value, str) else source(depth_value)))
        if r.random() < 0.3:
            b.do('local a := [1]; a[0] := a')
            text = '[' * (counted + 1) + '<array>' + ']' * (counted + 1) if counted >= 0 else '<array>'
            b.show('a', None, text)
        else:
            v = r_nested(r, 4)
            if r.random() < 0.5:
                b.show(nested_source(v), None, show(v, True, 0, counted))
            else:
                b.show('"" & %s' % nested_source(v), None, '"' + show(v, True, 0, counted) + '"')
        b.do('vars.printDepth := 0')
        return b.case('print')
    if which < 0.55:
        kind = r.choice(['array class', 'array nil', 'array ARRAY', 'binary', 'binary int', 'binary empty'])
        if kind == 'array class':
            items = r_array(r, 3)
            b.show("SetClass(%s, 'zq)" % source(items), ClassedArray('zq', items))
        elif kind == 'array nil':
            items = r_array(r, 3)
            b.show('SetClass(%s, nil)' % source(items), items)
        elif kind == 'array ARRAY':
            items = r_array(r, 3)
            b.show("SetClass(%s, 'ARRAY)" % source(items), items)
        else:
            t = r_text(r)
            if kind == 'binary empty':
                b.show("SetLength(SetClass(Clone(%s), 'zq), 0)" % ns_string(t), Binary('zq', 0))
            elif kind == 'binary':
                b.show("SetClass(Clone(%s), 'zq)" % ns_string(t), Binary('zq', 2 * len(t) + 2))
            else:
                n = r_int(r)
                b.show('SetClass(Clone(%s), %s)' % (ns_string(t), lit(n)), Binary(str(n), 2 * len(t) + 2, False))
        return b.case('print')
    if which < 0.75:
        codes = [r.choice([0x41, 0x7A, 0x20AC, 0x1FF, 0x141, 0xE9, 0x21, 0x7E]) for _ in range(r.randint(1, 4))]
        text = '"\\u' + ''.join('%04X' % c for c in codes) + '\\u"'
        shown = ''.join(chr(c & 0xFF) for c in codes)
        which_helper = r.choice(['P', 'W'])
        if r.random() < 0.5:
            b.do('%s(@T, %s)' % (which_helper, text))
            b.lines.append('"%s"' % shown if which_helper == 'P' else shown)
        else:
            c = codes[0]
            b.do('%s(@T, $\\u%04X)' % (which_helper, c))
            b.lines.append(('$' if which_helper == 'P' else '') + chr(c & 0xFF))
        if r.random() < 0.5:
            v = [r_text(r, 3), Char(0x41), r.randint(0, 9)]
            b.do('W(@T, %s)' % source(v))
            b.lines.append(show(v, False))
        return b.case('print')
    x = r.choice([r_double(r), r_real(r), float(r.randint(-10**7, 10**7)) / 8, math.ldexp(r.random(), r.randint(-30, 30))])
    b.show(lit(x), x)
    return b.case('print')


@generator('depth', 1)
def gen_depth(r):
    """Recursion up to the function stack's 16 records: the install script,
    the case's function, the recursion and its leaf."""
    n = r.choice([0, 1, 5, 11, 12, 13, 14, 15])
    leaf_call = r.random() < 0.5
    b = Builder()
    b.helpers.append('func @F_z() 0;')
    b.helpers.append('func @F_r(n) if n = 0 then %s else 1 + @F_r(n - 1);' % ('@F_z()' if leaf_call else '0'))
    records = 2 + (n + 1) + (1 if leaf_call else 0)
    b.show('@F_r(%d)' % n, n if records <= 16 else report('PushFunction: function stack size limit reached'))
    return b.case('depth')


# Values for the type rules: source, then ClassOf, PrimClassOf, and the type
# tests that hold.
TYPE_VALUES = [
    ('5', 'int', 'immediate', {'IsInteger', 'IsNumber', 'IsImmediate'}),
    ('$a', 'char', 'immediate', {'IsCharacter', 'IsImmediate'}),
    ('true', 'Boolean', 'immediate', {'IsImmediate'}),
    ('nil', 'Weird_Immediate', 'immediate', {'IsImmediate'}),
    ('"ab"', 'String', 'binary', {'IsString', 'IsBinary'}),
    ('Clone("ab")', 'String', 'binary', {'IsString', 'IsBinary'}),
    ('1.5', 'Real', 'binary', {'IsReal', 'IsNumber', 'IsBinary'}),
    ('1.5 + 1', 'Real', 'binary', {'IsReal', 'IsNumber', 'IsBinary'}),
    ("'zq", 'symbol', 'binary', {'IsSymbol', 'IsBinary'}),
    ('[1]', 'array', 'array', {'IsArray'}),
    ("'[1]", 'array', 'array', {'IsArray'}),
    ('[zq: 1]', 'zq', 'array', {'IsArray'}),
    ('{x: 1}', 'frame', 'frame', {'IsFrame'}),
    ("{class: 'zq}", 'zq', 'frame', {'IsFrame'}),
    ('func() 1', 'CodeBlock', 'frame', {'IsFrame', 'IsFunction'}),
    ("SetClass(Clone(\"ab\"), 'zq)", 'zq', 'binary', {'IsBinary'}),
]
TYPE_TESTS = ['IsArray', 'IsFrame', 'IsString', 'IsSymbol', 'IsInteger', 'IsReal', 'IsNumber',
              'IsFunction', 'IsCharacter', 'IsBinary', 'IsImmediate']
NOT_NUMBERS = ['nil', '"ab"', '$a', "'zq", '[1]', '{x: 1}', 'true']


@generator('types', 2)
def gen_types(r):
    """ClassOf, PrimClassOf and the type tests; the reports of operators
    given operands of the wrong kind, in the order they are checked; = on
    values of every kind."""
    b = Builder()
    which = r.random()
    if which < 0.35:
        text, cls, prim, holds = r.choice(TYPE_VALUES)
        b.do('local x := %s' % text)
        b.show('ClassOf(x) = %s' % ("'" + cls), TRUE)
        b.show('PrimClassOf(x)', Sym(prim))
        tests = r.sample(TYPE_TESTS, 4)
        b.show('[%s]' % ', '.join('%s(x)' % t for t in tests), [boolean(t in holds) for t in tests])
        return b.case('types')
    if which < 0.75:
        bad = r.choice(NOT_NUMBERS)
        good = lit(r.choice([r_int(r), r_real(r)]))
        op = r.choice(['+', '-', '*', '/', 'div', 'mod', '<', '>', '<=', '>=', 'BAnd', 'neg', 'BNot',
                       'Floor', 'Real', '<<', '>>'])
        bad_first = r.random() < 0.5
        both_bad = r.random() < 0.2
        x, y = (bad, good) if bad_first else (good, bad)
        if both_bad:
            x, y = bad, r.choice(NOT_NUMBERS)
        b.do('local x := %s, y := %s' % (x, y))
        if op in ('+', '-', '*', '/'):
            stop = report('EnsureNumberOperands: invalid upper operand') if y in NOT_NUMBERS else \
                report('EnsureNumberOperands: invalid lower operand')
            b.fail('P(@T, x %s y)' % op, stop)
        elif op in ('div', 'BAnd'):
            b.fail('P(@T, %s)' % ('x div y' if op == 'div' else 'BAnd(x, y)'),
                   report('EnsureIntegerOperands: expected both integer operands'))
        elif op == 'mod':
            b.fail('P(@T, x mod y)', report('IgfnMod: mod only takes integers'))
        elif op in ('<<', '>>'):
            b.fail('P(@T, x %s y)' % op, report('IgfnShl: << only takes integers' if op == '<<'
                                                else 'IgfnShr: >> only takes integers'))
        elif op in ('<', '>', '<=', '>='):
            if x in ('"ab"',) and y in ('"ab"',) or x == '$a' and y == '$a':
                raise Skip()
            b.fail('P(@T, x %s y)' % op, report('Comparison: invalid operands'))
        else:
            fn = {'neg': '-x', 'BNot': 'BNot(x)', 'Floor': 'Floor(x)', 'Real': 'Real(x)'}[op]
            if op == 'Real' and x == good and '.' not in good and 'e' not in good:
                raise Skip()
            if op != 'Real' and x == good:
                raise Skip()
            message = {'neg': 'IgfnNegate: expected real or integer',
                       'BNot': 'FqfnBitNot: expected an integer',
                       'Floor': 'IgfnFloor: parameter must be real or integer',
                       'Real': 'IgfnReal: parameter must be integer'}[op]
            b.fail('P(@T, %s)' % fn, report(message))
        return b.case('types')
    # = and <> never stop.
    pairs = [("'zq", "'ZQ", True), ("'zq", "'zr", False), ('nil', 'nil', True), ('nil', '0', False),
             ('1', '1.0', True), ('$a', '$a', True), ('$a', '$b', False), ('0', '0.0', True),
             ('(-0.0)', '0.0', True), ('"ab"', 'Clone("ab")', False), ('true', 'true', True),
             ('[1]', '[1]', False), ('5', '"5"', False), ('$a', '"a"', False), ('1', 'true', False)]
    x, y, equal = r.choice(pairs)
    b.do('local x := %s, y := %s' % (x, y))
    b.show('[x = y, x <> y, x = x, not x, not (x = y)]', [boolean(equal), boolean(not equal), TRUE,
                                                         boolean(x == 'nil'), boolean(not equal)])
    return b.case('types')


# ---------------------------------------------------------------------------
# Programs and runs.

def draw_case(r, enabled):
    """A case of an enabled class, or None after many tries."""
    chosen = [(w, fn) for name, w, fn, classes in GENERATORS if any(c in enabled for c in classes)]
    total = sum(w for w, _ in chosen)
    for _ in range(200):
        x = r.uniform(0, total)
        for weight, fn in chosen:
            x -= weight
            if x <= 0:
                break
        try:
            case = fn(r)
        except Skip:
            continue
        if case.kind in enabled:
            return case
    return None


def draw_program(r, count, enabled):
    """count cases: the first one that may stop goes last, and the others
    that may stop are dropped."""
    cases, last = [], None
    for _ in range(count * 20):
        if len(cases) >= count:
            break
        case = draw_case(r, enabled)
        if case is None:
            break
        if case.may_stop():
            if last is None:
                last = case
            continue
        cases.append(case)
    if last is not None:
        cases.append(last)
    return cases


def program_text(cases):
    """The program of the cases, and the case that each line of it
    belongs to (None for the lines of the frame)."""
    lines = ['// Generated by tests/fuzz/differential.py.',
             'func P(t, v) begin Write(t); Print(v) end;',
             'func W(t, v) begin Write(t); Write(v); Write("\\n") end;']
    owner = [None, None, None]
    for k, case in enumerate(cases):
        name = 'C%d' % k
        text = ''
        if case.helpers:
            text = case.helpers.replace('@F', name) + '\n'
        body = case.body.replace('@T', '"c%d "' % k).replace('@F', name)
        text += 'func %s() begin %s end;' % (name, body)
        for line in text.split('\n'):
            lines.append(line)
            owner.append(k)
    lines.append(' '.join('C%d();' % k for k in range(len(cases))))
    owner.append(None)
    return '\n'.join(lines) + '\n', owner


class Tools:
    def __init__(self, nsc, zvr, timeout, heap):
        self.nsc = nsc
        self.zvr = zvr
        self.timeout = timeout
        self.heap = heap


def run_program(tools, text, folder):
    """Compiles and runs text: (phase, status, stdout, stderr)."""
    source_path = os.path.join(folder, 'prog.ns')
    package = os.path.join(folder, 'prog.pkg')
    with open(source_path, 'w', encoding='latin-1') as f:
        f.write(text)
    env = dict(os.environ)
    env.pop('SWITCHAR', None)
    env.pop('ZVR_SOURCE_POSITIONS', None)
    try:
        done = subprocess.run([tools.nsc, '-w', source_path, '-o', package], capture_output=True, env=env,
                              timeout=tools.timeout * 4)
    except subprocess.TimeoutExpired as e:
        return 'compile', None, e.stdout or b'', b'nsc: timed out'
    if done.returncode != 0:
        return 'compile', done.returncode, done.stdout, done.stderr
    try:
        done = subprocess.run([tools.zvr, package, '/H', str(tools.heap)], capture_output=True, env=env,
                              timeout=tools.timeout)
    except subprocess.TimeoutExpired as e:
        return 'timeout', None, e.stdout or b'', e.stderr or b''
    return 'run', done.returncode, done.stdout, done.stderr


def expected_lines(k, case, outcome):
    lines, _ = outcome
    return ['c%d %s' % (k, line) for line in lines]


def judge(cases, owner, result):
    """None when the run is one the model allows, else the index of the
    first case that differs (None when no case can be blamed)."""
    phase, status, stdout, stderr = result
    err = stderr.decode('latin-1')
    if phase == 'compile':
        m = re.search(r'prog\.ns:(\d+):', err)
        line = int(m.group(1)) if m else 0
        return owner[line - 1] if 0 < line <= len(owner) else None
    if re.search(r'Sanitizer|runtime error:', err):
        return len(cases) - 1
    got = stdout.decode('latin-1').split('\n')
    if got and got[-1] == '':
        got.pop()
    first_error = err.split('\n')[0]
    at = 0
    for k, case in enumerate(cases):
        last = k == len(cases) - 1
        matched = None
        for outcome in case.outcomes:
            want = expected_lines(k, case, outcome)
            if got[at:at + len(want)] != want:
                continue
            _, stop = outcome
            if last:
                rest = got[at + len(want):]
                if stop is None and not rest and status == 0:
                    return 'pass'
                if stop is not None and not rest and status == 1 and re.search(stop.pattern, first_error):
                    return 'pass'
                continue
            matched = want
            break
        if matched is None:
            return k
        at += len(matched)
    return len(cases) - 1


def describe(cases, k, result):
    """What case k should print and what its run printed (its own lines,
    and any untagged ones, when it ran among others)."""
    phase, status, stdout, stderr = result
    case = cases[k]
    lines = ['class: %s' % case.kind, 'expected, one of:']
    for outcome in case.outcomes:
        lines.extend('    ' + line for line in expected_lines(k, case, outcome))
        _, stop = outcome
        lines.append('    then %s' % ('status 1, report matching ' + stop.pattern if stop else 'status 0'))
    lines.append('got (%s, status %s):' % (phase, status))
    for line in stdout.decode('latin-1').split('\n'):
        if line and (line.startswith('c%d ' % k) or not re.match(r'c\d+ ', line)):
            lines.append('    ' + line)
    lines.extend('    stderr: ' + line for line in stderr.decode('latin-1').split('\n')[:3] if line)
    return '\n'.join(lines)


def first_line(result):
    line = result[3].decode('latin-1').split('\n')[0]
    line = re.sub(r'^.*prog\.ns:', 'prog.ns:', line)
    return re.sub(r'\d+', 'N', line)


def signature(case, result):
    phase, status, _, _ = result
    return '%s | %s | %s' % (case.kind, phase if phase != 'run' else 'status %s' % status,
                             first_line(result))


def check_batch(tools, cases, folder):
    """Runs cases as one program; returns the findings, each (case class,
    signature, reproducing source, description), and the number of runs."""
    findings = []
    runs = 0
    while cases:
        text, owner = program_text(cases)
        result = run_program(tools, text, folder)
        runs += 1
        k = judge(cases, owner, result)
        if k == 'pass':
            break
        if k is None:
            findings.append(('program', 'program | %s | %s' % (result[0], first_line(result)), text,
                             describe(cases, len(cases) - 1, result)))
            break
        alone = [cases[k]]
        alone_text, alone_owner = program_text(alone)
        alone_result = run_program(tools, alone_text, folder)
        runs += 1
        if judge(alone, alone_owner, alone_result) == 'pass':
            # Only in company: keep the whole program.
            findings.append((cases[k].kind, signature(cases[k], result) + ' | in a program only',
                             text, describe(cases, k, result)))
        else:
            findings.append((cases[k].kind, signature(cases[k], alone_result), alone_text,
                             describe(alone, 0, alone_result)))
        cases = cases[k + 1:]
    return findings, runs


def batch_worker(job):
    tools, seed, index, count, enabled, folder_root = job
    r = random.Random('%s:%d' % (seed, index))
    cases = draw_program(r, count, enabled)
    folder = tempfile.mkdtemp(prefix='diff%d-' % index, dir=folder_root)
    try:
        findings, runs = check_batch(tools, cases, folder)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    kinds = {}
    for case in cases:
        kinds[case.kind] = kinds.get(case.kind, 0) + 1
    return index, len(cases), sum(1 for c in cases if c.may_stop()), kinds, findings, runs


def all_classes():
    return sorted(c for _, _, _, classes in GENERATORS for c in classes)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--build', default='build', help='build folder holding nsc and zvr')
    parser.add_argument('--nsc', help='nsc to use (default: BUILD/nsc)')
    parser.add_argument('--zvr', help='zvr to use (default: BUILD/zvr)')
    parser.add_argument('--seed', default=None, help='seed of the pass (default: from the clock)')
    parser.add_argument('--count', type=int, default=40, help='programs to run')
    parser.add_argument('--cases', type=int, default=200, help='cases per program')
    parser.add_argument('--jobs', type=int, default=2)
    parser.add_argument('--timeout', type=float, default=20.0, help='seconds per run of zvr')
    parser.add_argument('--heap', type=int, default=65535,
                        help='heap size for zvr (/H); a small one makes collections run inside the cases')
    parser.add_argument('--all', action='store_true', help='take in the classes listed in OFF')
    parser.add_argument('--only', help='comma-separated generators or classes to run')
    parser.add_argument('--out', help='folder for findings')
    parser.add_argument('--keep', type=int, default=3, help='findings kept per kind')
    parser.add_argument('--list', action='store_true', help='list generators and classes, and end')
    args = parser.parse_args()

    if args.list:
        for name in all_classes():
            print(name + ('   OFF: ' + OFF[name] if name in OFF else ''))
        return 0
    nsc = args.nsc or os.path.join(args.build, 'nsc')
    zvr = args.zvr or os.path.join(args.build, 'zvr')
    for tool in (nsc, zvr):
        if not os.access(tool, os.X_OK):
            print('differential.py: no program %s' % tool, file=sys.stderr)
            return 1
    tools = Tools(os.path.abspath(nsc), os.path.abspath(zvr), args.timeout, args.heap)
    names = set(all_classes())
    if args.only:
        wanted = set(args.only.split(','))
        unknown = wanted - names
        if unknown:
            print('differential.py: no generator or class %s' % ', '.join(sorted(unknown)), file=sys.stderr)
            return 1
        enabled = {n for n in names if n in wanted or (n.split('/')[0] in wanted and n not in OFF)}
    else:
        enabled = {n for n in names if args.all or n not in OFF}
    seed = args.seed if args.seed is not None else str(int(time.time()))
    print('differential.py: seed %s, %d programs of %d cases%s' % (
        seed, args.count, args.cases, '' if args.all or args.only or not OFF else ', without ' +
        ', '.join(sorted(OFF))), flush=True)

    root = tempfile.mkdtemp(prefix='zvr-differential-')
    if args.out:
        os.makedirs(args.out, exist_ok=True)
    jobs = [(tools, seed, k, args.cases, enabled, root) for k in range(args.count)]
    start = time.time()
    counts = {}
    kept = {}
    total_cases = total_stops = total_runs = 0
    kinds_seen = {}
    finding_number = 0
    try:
        with multiprocessing.Pool(args.jobs) as pool:
            for index, n, stops, kinds, findings, runs in pool.imap_unordered(batch_worker, jobs):
                total_cases += n
                total_stops += stops
                total_runs += runs
                for kind, c in kinds.items():
                    kinds_seen[kind] = kinds_seen.get(kind, 0) + c
                for kind, sig, text, description in findings:
                    counts[sig] = counts.get(sig, 0) + 1
                    if counts[sig] == 1:
                        print('finding: %s (program %d)' % (sig, index), flush=True)
                    if args.out and kept.get(sig, 0) < args.keep:
                        kept[sig] = kept.get(sig, 0) + 1
                        finding_number += 1
                        base = os.path.join(args.out, '%03d-%s' % (finding_number, kind.replace('/', '-')))
                        with open(base + '.ns', 'w', encoding='latin-1') as f:
                            f.write(text)
                        with open(base + '.txt', 'w', encoding='latin-1') as f:
                            f.write('%s\nseed %s, program %d\n\n%s\n\n'
                                    'nsc %s.ns -o %s.pkg && zvr %s.pkg /H %d\n' % (
                                        sig, seed, index, description, base, base, base, args.heap))
    finally:
        shutil.rmtree(root, ignore_errors=True)
    elapsed = time.time() - start
    print('differential.py: %d programs, %d cases (%d that stop), %d runs, %.1f s' % (
        args.count, total_cases, total_stops, total_runs, elapsed))
    if args.out:
        with open(os.path.join(args.out, 'summary.txt'), 'w') as f:
            f.write('seed %s, %d programs, %d cases\n\ncases by class:\n' % (seed, args.count, total_cases))
            for kind in sorted(kinds_seen):
                f.write('  %7d %s\n' % (kinds_seen[kind], kind))
            f.write('\nfindings:\n')
            for sig in sorted(counts):
                f.write('  %7d %s\n' % (counts[sig], sig))
    if counts:
        print('differential.py: %d findings of %d kinds:' % (sum(counts.values()), len(counts)))
        for sig in sorted(counts):
            print('  %6d  %s' % (counts[sig], sig))
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())

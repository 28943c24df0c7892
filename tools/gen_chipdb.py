#!/usr/bin/env python3
"""Generator of the shipped chip database.

Writes data/config.xml (the catalogue), data/eng/<part>.xml and
data/chn/<part>.xml (the part descriptions, English and Chinese).

Sources of facts:
  * /etc/avrdude.conf          - AVR parts: signatures, memory sizes, page
                                  sizes, delays, fuse / lock / calibration
                                  serial-programming instructions;
  * /usr/lib/avr/include/avr/  - avr-libc io headers: fuse bit names and
                                  factory defaults, lock bit groups;
  * the tables in this file    - datasheet facts for the AT89S parts, the
                                  25-series serial Flash memories, DIP
                                  packages, oscillator calibration labels and
                                  the grouped navigation entries.

The output is deterministic: the same inputs give byte-identical files.

  python3 tools/gen_chipdb.py            regenerate data/
  python3 tools/gen_chipdb.py --check    verify the files in data/

Python 3 standard library only.
"""

import argparse
import copy
import math
import os
import re
import sys
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
DEFAULT_CONF = '/etc/avrdude.conf'
DEFAULT_INC = '/usr/lib/avr/include/avr'
DEFAULT_OUT = os.path.join(REPO, 'data')

MAX_PARTS = 500              # size of the catalogue array
MAX_FLASH = 16 * 1024 * 1024  # Flash buffer
MAX_EEPROM = 8 * 1024         # EEPROM buffer
MAX_NAV = 256                 # navigation entries per part
U16 = 0xFFFF


class GenError(Exception):
    pass


# ---------------------------------------------------------------------------
# avrdude.conf reader
# ---------------------------------------------------------------------------

def _tokenize(text):
    toks = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if c == '#':
            j = text.find('\n', i)
            i = n if j < 0 else j
            continue
        if c.isspace():
            i += 1
            continue
        if c == '"':
            j = i + 1
            s = []
            while text[j] != '"':
                if text[j] == '\\':
                    s.append(text[j + 1])
                    j += 2
                else:
                    s.append(text[j])
                    j += 1
            toks.append(('str', ''.join(s)))
            i = j + 1
            continue
        if c in '=;,|~()':
            toks.append(('p', c))
            i += 1
            continue
        j = i
        while j < n and not text[j].isspace() and text[j] not in '#"=;,|~()':
            j += 1
        toks.append(('w', text[i:j]))
        i = j
    return toks


class _Stream:
    def __init__(self, toks):
        self.toks = toks
        self.pos = 0

    def peek(self):
        return self.toks[self.pos] if self.pos < len(self.toks) else None

    def take(self):
        tok = self.toks[self.pos]
        self.pos += 1
        return tok

    def values(self):
        vals = []
        while self.peek() != ('p', ';'):
            vals.append(self.take())
        self.take()
        return vals

    def expect(self, tok):
        got = self.take()
        if got != tok:
            raise GenError('avrdude.conf: expected %r, got %r' % (tok, got))


def read_avrdude_conf(path):
    """Returns {id: part}, a part being a dict of key -> token list plus
    '_mem': {memory name: {key: token list}}; inheritance is resolved."""
    with open(path, encoding='latin-1') as f:
        st = _Stream(_tokenize(f.read()))
    parts = {}
    while st.peek():
        kind, word = st.take()
        if kind == 'w' and word in ('part', 'programmer'):
            parent = None
            if st.peek() == ('w', 'parent'):
                st.take()
                parent = st.take()[1]
            body = {'_mem': {}}
            if parent and word == 'part':
                body = copy.deepcopy(parts[parent])
            while st.peek() != ('p', ';'):
                key = st.take()[1]
                if key == 'memory':
                    mname = st.take()[1]
                    if st.peek() == ('p', '='):
                        st.take()
                        st.values()
                        body['_mem'].pop(mname, None)
                        continue
                    mem = body['_mem'].setdefault(mname, {})
                    while st.peek() != ('p', ';'):
                        mkey = st.take()[1]
                        if mkey == 'alias':
                            st.values()
                            continue
                        st.expect(('p', '='))
                        vals = st.values()
                        if vals == [('w', 'NULL')]:
                            mem.pop(mkey, None)
                        else:
                            mem[mkey] = vals
                    st.take()
                else:
                    st.expect(('p', '='))
                    vals = st.values()
                    if vals == [('w', 'NULL')]:
                        body.pop(key, None)
                    else:
                        body[key] = vals
            st.take()
            if word == 'part':
                parts[body['id'][0][1]] = body
        else:
            st.expect(('p', '='))
            st.values()
    return parts


def conf_int(vals, default=None):
    if not vals:
        return default
    words = [v for k, v in vals if k == 'w']
    if len(words) != 1:
        raise GenError('not a single number: %r' % (vals,))
    return int(words[0], 0)


def conf_str(vals):
    return vals[0][1] if vals else None


def conf_words(vals):
    return [v for k, v in vals]


def pattern(vals):
    """32 bit specifiers of an instruction format, first (most significant)
    bit first."""
    bits = []
    for kind, text in vals:
        if kind != 'str':
            continue
        if ' ' in text.strip():
            bits.extend(text.split())
        else:
            bits.extend(c for c in text if c not in '.-_/')
    bits = ['a' if b.startswith('a') else b for b in bits]
    if len(bits) != 32:
        raise GenError('instruction format of %d bits: %r' % (len(bits), vals))
    return bits


def pattern_cmd(bits):
    """The instruction with every constant 1 set; everything else 0."""
    v = 0
    for b in bits:
        v = (v << 1) | (1 if b == '1' else 0)
    return v


def pattern_byte_of(bits, ch):
    """Index (0..3) of the one byte that holds every `ch` bit."""
    idx = sorted({i // 8 for i, b in enumerate(bits) if b == ch})
    if len(idx) != 1:
        raise GenError('%r bits spread over bytes %r' % (ch, idx))
    return idx[0]


def pattern_byte(bits, index):
    """Specifiers of one byte, bit 0 first."""
    return list(reversed(bits[index * 8:index * 8 + 8]))


# ---------------------------------------------------------------------------
# avr-libc io header reader
# ---------------------------------------------------------------------------

class Headers:
    def __init__(self, inc):
        self.inc = inc
        self.map = self._io_map()
        self.cache = {}

    def _read(self, name):
        with open(os.path.join(self.inc, name), encoding='latin-1') as f:
            return f.read()

    def _io_map(self):
        mapping = {}
        pending = []
        for line in self._read('io.h').split('\n'):
            names = re.findall(r'defined\s*\(?\s*__AVR_(\w+?)__', line)
            if names and re.match(r'\s*#\s*(if|elif)', line):
                pending = names
            elif names:
                pending += names
            inc = re.match(r'\s*#\s*include\s*<avr/(\w+\.h)>', line)
            if inc and pending:
                for n in pending:
                    mapping.setdefault(n, inc.group(1))
                pending = []
        return mapping

    def for_part(self, desc):
        fn = self.map.get(desc)
        if not fn:
            return None
        if fn not in self.cache:
            self.cache[fn] = self._parse(fn)
        return self.cache[fn]

    def _parse(self, fn):
        txt = self._read(fn)
        inc = re.search(r'#\s*include\s*"(\w+\.h)"', txt)
        if inc and 'FUSE_MEMORY_SIZE' not in txt:
            return self._parse(inc.group(1))
        sect = None
        bits = {}        # name -> (byte, bit)
        exprs = {}
        locks = set()
        size = None
        for raw in txt.split('\n'):
            s = raw.strip()
            m = re.match(r'/\*\s*(?:(Low|High|Extended)\s+|([LHE]))?Fuse\s+Byte\s*\*/', s, re.I)
            if m:
                w = (m.group(1) or m.group(2) or '').lower()[:1]
                sect = {'l': 0, 'h': 1, 'e': 2, '': 0}[w]
                continue
            m = re.match(r'#\s*define\s+FUSE_MEMORY_SIZE\s+(\d+)', s)
            if m:
                size = int(m.group(1))
                continue
            m = re.match(r'#\s*define\s+FUSE_(\w+)\s+(?:\(unsigned char\)\s*)?~\s*_BV\(\s*(\d)\s*\)', s)
            if m:
                if sect is None:
                    raise GenError('%s: fuse bit outside a fuse byte' % fn)
                bits[m.group(1)] = (sect, int(m.group(2)))
                continue
            m = re.match(r'#\s*define\s+([LHE]?)FUSE_DEFAULT\s+(.*)', s)
            if m:
                exprs[{'L': 0, 'H': 1, 'E': 2, '': 0}[m.group(1)]] = m.group(2)
                continue
            m = re.match(r'#\s*define\s+__(\w*LOCK\w*)_EXIST', s)
            if m:
                locks.add(m.group(1))
        defaults = {}
        for k, expr in exprs.items():
            e = expr.split('/*')[0].strip()
            m = re.fullmatch(r'\(?\s*(0x[0-9A-Fa-f]+)\s*\)?', e)
            if m:
                defaults[k] = int(m.group(1), 16)
                continue
            v = 0xFF
            for n in re.findall(r'FUSE_(\w+)', e):
                if n not in bits or bits[n][0] != k:
                    raise GenError('%s: default uses unknown bit %s' % (fn, n))
                v &= ~(1 << bits[n][1])
            if re.sub(r'FUSE_\w+|[()&\s]', '', e):
                raise GenError('%s: cannot read %r' % (fn, e))
            defaults[k] = v
        return {'file': fn, 'bits': bits, 'defaults': defaults,
                'locks': locks, 'size': size}


# ---------------------------------------------------------------------------
# Datasheet tables
# ---------------------------------------------------------------------------

# DIP package pin counts (parts that also come in a DIP package the
# programmer's 40-pin socket takes). Anything not listed gets socket 0.
DIP_PINS = {}
for _pins, _names in (
        (8, 'ATtiny11 ATtiny12 ATtiny13 ATtiny13A ATtiny15 ATtiny25 ATtiny45 '
            'ATtiny85 AT90S2343'),
        (14, 'ATtiny24 ATtiny24A ATtiny44 ATtiny44A ATtiny84 ATtiny84A'),
        (20, 'AT90S1200 AT90S2313 ATtiny2313 ATtiny2313A ATtiny4313 ATtiny26 '
             'ATtiny261 ATtiny261A ATtiny461 ATtiny461A ATtiny861 ATtiny861A'),
        (28, 'AT90S2333 AT90S4433 ATtiny28 ATtiny48 ATtiny88 ATmega8 ATmega8A '
             'ATmega48 ATmega48A ATmega48P ATmega48PA ATmega88 ATmega88A '
             'ATmega88P ATmega88PA ATmega168 ATmega168A ATmega168P '
             'ATmega168PA ATmega328 ATmega328P'),
        (40, 'AT90S4414 AT90S8515 AT90S4434 AT90S8535 ATmega16 ATmega16A '
             'ATmega32 ATmega32A ATmega161 ATmega162 ATmega163 ATmega8515 '
             'ATmega8535 ATmega164A ATmega164P ATmega164PA ATmega324A '
             'ATmega324P ATmega324PA ATmega644 ATmega644A ATmega644P '
             'ATmega644PA ATmega1284 ATmega1284P AT89S51 AT89S52 AT89S8253')):
    for _n in _names.split():
        DIP_PINS[_n] = _pins

# Socket placement by pin count (the 20-pin parts use the straight
# placement 3; placement 4, the turned-round one, is not used).
ZIF_BY_PINS = {8: 1, 14: 2, 20: 3, 28: 5, 40: 6}

# Parts listed by avrdude that do not ship.
AVR_SKIP = {
    'LGT8F88P': 'clone with its own programming interface',
    'LGT8F168P': 'clone with its own programming interface',
    'LGT8F328P': 'clone with its own programming interface',
}

# Parts reachable only by high-voltage programming that ship.
HV_ONLY = ('ATtiny11', 'ATtiny28')

# Oscillator calibration labels (index -> label) where the datasheet gives
# several calibration bytes; single calibration bytes are labelled OSCCAL.
CAL_LABELS = {}
for _n in ('ATmega8 ATmega8A ATmega16 ATmega16A ATmega32 ATmega32A ATmega64 '
           'ATmega64A ATmega128 ATmega128A ATmega8515 ATmega8535 ATtiny26').split():
    CAL_LABELS[_n] = ['1MHz', '2MHz', '4MHz', '8MHz']
for _n in ('ATtiny13', 'ATtiny13A'):
    CAL_LABELS[_n] = ['9.6MHz', '4.8MHz']

# Factory defaults where the datasheet and avr-libc disagree (datasheet wins).
DEFAULT_OVERRIDES = {
    'ATmega164A': {0: 0x62}, 'ATmega164P': {0: 0x62}, 'ATmega324PA': {0: 0x62},
    'ATmega644': {0: 0x62}, 'ATmega644A': {0: 0x62}, 'ATmega644P': {0: 0x62},
    'ATmega644PA': {0: 0x62}, 'ATmega1284P': {0: 0x62, 1: 0x99},
    'ATmega16A': {0: 0xE1}, 'ATmega8535': {0: 0xE1},
    'ATtiny2313A': {0: 0x64}, 'ATtiny4313': {0: 0x64},
}

# Minimum wait delays of the datasheets' serial programming tables, in us:
# (Flash page or byte, EEPROM, fuse, chip erase). Where avrdude.conf gives
# another figure, the datasheet wins (a shorter one is a write the chip may
# ignore: the ATmega8's fuses take 4.5 ms, not 2).
_MEGA_EEPROM_9 = (4500, 9000, 4500, 9000)
_MEGA_EEPROM_36 = (4500, 3600, 4500, 9000)
DATASHEET_DELAYS = {}
for _n in ('ATmega8 ATmega8A ATmega16 ATmega16A ATmega32 ATmega32A ATmega64 '
           'ATmega64A ATmega128 ATmega128A ATmega8515 ATmega8535 ATmega162 '
           'ATmega169 ATmega169A ATmega169P ATmega169PA ATmega640 ATmega1280 '
           'ATmega1281 ATmega2560 ATmega2561 ATmega164A ATmega164P ATmega164PA '
           'ATmega324A ATmega324P ATmega324PA ATmega644 ATmega644A ATmega644P '
           'ATmega644PA ATmega1284 ATmega1284P').split():
    DATASHEET_DELAYS[_n] = _MEGA_EEPROM_9
for _n in ('ATmega48 ATmega48A ATmega48P ATmega48PA ATmega88 ATmega88A '
           'ATmega88P ATmega88PA ATmega168 ATmega168A ATmega168P ATmega168PA '
           'ATmega328 ATmega328P').split():
    DATASHEET_DELAYS[_n] = _MEGA_EEPROM_36
for _n in ('ATtiny13', 'ATtiny13A'):
    DATASHEET_DELAYS[_n] = (4500, 4000, 4500, 4000)

# Parts without an avr-libc header of their own: whose bit names to use.
HEADER_FALLBACK = {
    'ATmega324PB': 'ATmega324PA', 'ATmega328PB': 'ATmega328P',
    'ATtiny828R': 'ATtiny828', 'ATtiny1634R': 'ATtiny1634',
}

# Meaning of each fuse bit (when programmed), English and Chinese.
FUSE_MEANING = {
    'CKSEL': ('Select clock source', '选择时钟源'),
    'SUT': ('Select start-up time', '选择启动时间'),
    'SUT_CKSEL': ('Select clock source and start-up time', '选择时钟源和启动时间'),
    'CKSEL_SUT': ('Select clock source and start-up time', '选择时钟源和启动时间'),
    'CKDIV8': ('Divide clock by 8', '系统时钟8分频'),
    'CKOUT': ('Clock output enabled', '时钟输出使能'),
    'CKOPT': ('Oscillator option (full rail-to-rail swing)', '振荡器选项(满幅振荡)'),
    'BODEN': ('Brown-out detection enabled', '掉电检测使能'),
    'BODLEVEL': ('Brown-out detector trigger level', '掉电检测触发电平'),
    'BODACT': ('Brown-out detector mode when active', '工作时的掉电检测模式'),
    'BODPD': ('Brown-out detector mode in sleep', '休眠时的掉电检测模式'),
    'BOOTRST': ('Reset vector in boot loader section', '复位向量指向引导区'),
    'BOOTSZ': ('Select boot size', '选择引导区大小'),
    'EESAVE': ('EEPROM preserved through chip erase', '芯片擦除时保留EEPROM内容'),
    'WDTON': ('Watchdog timer always on', '看门狗定时器始终开启'),
    'SPIEN': ('Serial programming enabled', '串行编程使能'),
    'DWEN': ('debugWIRE enabled', 'debugWIRE使能'),
    'RSTDISBL': ('External reset disabled', '禁用外部复位'),
    'RSTDSBL': ('External reset disabled', '禁用外部复位'),
    'JTAGEN': ('JTAG interface enabled', 'JTAG接口使能'),
    'OCDEN': ('On-chip debug enabled', '片上调试使能'),
    'SELFPRGEN': ('Self-programming enabled', '自编程使能'),
    'SPMEN': ('Self-programming enabled', '自编程使能'),
    'M103C': ('ATmega103 compatibility mode', 'ATmega103兼容模式'),
    'M161C': ('ATmega161 compatibility mode', 'ATmega161兼容模式'),
    'S8515C': ('AT90S8515 compatibility mode', 'AT90S8515兼容模式'),
    'S8535C': ('AT90S8535 compatibility mode', 'AT90S8535兼容模式'),
    'HWBE': ('Hardware boot enabled', '硬件引导使能'),
    'PSCRV': ('PSC outputs reset value', 'PSC输出复位值'),
    'PSCRVA': ('PSC outputs xA reset value', 'PSC输出xA复位值'),
    'PSCRVB': ('PSC outputs xB reset value', 'PSC输出xB复位值'),
    'PSCRB': ('PSC reset behaviour', 'PSC复位行为'),
    'PSC0RB': ('PSC0 reset behaviour', 'PSC0复位行为'),
    'PSC1RB': ('PSC1 reset behaviour', 'PSC1复位行为'),
    'PSC2RB': ('PSC2 reset behaviour', 'PSC2复位行为'),
    'PLLCK': ('PLL as clock source', '使用PLL作为时钟源'),
    'FSTRT': ('Short start-up time', '短启动时间'),
    'RCEN': ('Internal RC oscillator enabled', '使能内部RC振荡器'),
    'INTCAP': ('Internal load capacitors enabled', '使能内部负载电容'),
    'ULPOSCSEL': ('Ultra low power oscillator frequency', '超低功耗振荡器频率选择'),
    'RESERVED': ('Reserved, do not program', '保留位,请勿编程'),
}


def fuse_meaning(name):
    if name in FUSE_MEANING:
        return FUSE_MEANING[name]
    base = re.sub(r'\d+$', '', name)
    if base in FUSE_MEANING:
        return FUSE_MEANING[base]
    raise GenError('no meaning known for fuse bit %s' % name)


LOCK_MEANING = {
    'LB1': ('Memory lock bit 1', '存储器加密位1'),
    'LB2': ('Memory lock bit 2', '存储器加密位2'),
    'BLB01': ('Boot lock bit 01 (application section)', '引导锁定位01(应用程序区)'),
    'BLB02': ('Boot lock bit 02 (application section)', '引导锁定位02(应用程序区)'),
    'BLB11': ('Boot lock bit 11 (boot loader section)', '引导锁定位11(引导程序区)'),
    'BLB12': ('Boot lock bit 12 (boot loader section)', '引导锁定位12(引导程序区)'),
}

# Clock source tables: (CKSEL values, English, Chinese, start-up table).
# Start-up tables list (CKSEL0 or None, SUT, text); None = any CKSEL0.
def _simple(ck, t1, t2):
    return [(None, 0, '%s + 0 ms' % ck), (None, 1, '%s + %s' % (ck, t1)),
            (None, 2, '%s + %s' % (ck, t2))]


def _xtal(extra, t1, t2):
    e = extra
    return [(0, 0, '258 CK%s + %s' % (e, t1)), (0, 1, '258 CK%s + %s' % (e, t2)),
            (0, 2, '1K CK%s + 0 ms' % e), (0, 3, '1K CK%s + %s' % (e, t1)),
            (1, 0, '1K CK%s + %s' % (e, t2)), (1, 1, '16K CK%s + 0 ms' % e),
            (1, 2, '16K CK%s + %s' % (e, t1)), (1, 3, '16K CK%s + %s' % (e, t2))]


SUT_CLASSIC_RC = _simple('6 CK', '4.1 ms', '65 ms')
SUT_CLASSIC_EXTRC = [(None, 0, '18 CK + 0 ms'), (None, 1, '18 CK + 4.1 ms'),
                     (None, 2, '18 CK + 65 ms'), (None, 3, '6 CK + 4.1 ms')]
SUT_CLASSIC_LF = [(None, 0, '1K CK + 4.1 ms'), (None, 1, '1K CK + 65 ms'),
                  (None, 2, '32K CK + 65 ms')]
SUT_CLASSIC_XTAL = _xtal('', '4.1 ms', '65 ms')
SUT_M_RC = _simple('6 CK + 14 CK', '4.1 ms', '65 ms')
SUT_M_XTAL = _xtal(' + 14 CK', '4.1 ms', '65 ms')
SUT_M_LF = [(0, 0, '1K CK + 4 CK + 0 ms'), (0, 1, '1K CK + 4 CK + 4.1 ms'),
            (0, 2, '1K CK + 4 CK + 65 ms'), (1, 0, '32K CK + 4 CK + 0 ms'),
            (1, 1, '32K CK + 4 CK + 4.1 ms'), (1, 2, '32K CK + 4 CK + 65 ms')]
SUT_T_RC = _simple('6 CK + 14 CK', '4 ms', '64 ms')
SUT_T_XTAL = _xtal(' + 14 CK', '4 ms', '64 ms')
SUT_T_LF = [(None, 0, '1K CK + 4 ms'), (None, 1, '1K CK + 64 ms'),
            (None, 2, '32K CK + 64 ms')]

EXT_CLOCK = ('Ext. Clock', '外部时钟')


def _rc(freq):
    return ('Int. RC Osc. %s' % freq, '内部RC振荡器 %s' % freq)


def _xt(rng):
    return ('Ext. Crystal/Resonator %s' % rng, '外部晶振/谐振器 %s' % rng)


CLOCK_CLASSIC = [
    ([0x0], EXT_CLOCK, SUT_CLASSIC_RC),
    ([0x1], _rc('1 MHz'), SUT_CLASSIC_RC),
    ([0x2], _rc('2 MHz'), SUT_CLASSIC_RC),
    ([0x3], _rc('4 MHz'), SUT_CLASSIC_RC),
    ([0x4], _rc('8 MHz'), SUT_CLASSIC_RC),
    ([0x5], ('Ext. RC Osc. up to 0.9 MHz', '外部RC振荡器 0.9 MHz以下'), SUT_CLASSIC_EXTRC),
    ([0x6], ('Ext. RC Osc. 0.9-3.0 MHz', '外部RC振荡器 0.9-3.0 MHz'), SUT_CLASSIC_EXTRC),
    ([0x7], ('Ext. RC Osc. 3.0-8.0 MHz', '外部RC振荡器 3.0-8.0 MHz'), SUT_CLASSIC_EXTRC),
    ([0x8], ('Ext. RC Osc. 8.0-12.0 MHz', '外部RC振荡器 8.0-12.0 MHz'), SUT_CLASSIC_EXTRC),
    ([0x9], ('Ext. Low-Freq. Crystal', '外部低频晶振'), SUT_CLASSIC_LF),
    ([0xA, 0xB], _xt('0.4-0.9 MHz'), SUT_CLASSIC_XTAL),
    ([0xC, 0xD], _xt('0.9-3.0 MHz'), SUT_CLASSIC_XTAL),
    ([0xE, 0xF], _xt('3.0-8.0 MHz (CKOPT: 1.0 MHz and above)'), SUT_CLASSIC_XTAL),
]
CLOCK_MEGA = [
    ([0x0], EXT_CLOCK, SUT_M_RC),
    ([0x2], _rc('8 MHz'), SUT_M_RC),
    ([0x3], ('Int. 128 kHz RC Osc.', '内部128 kHz RC振荡器'), SUT_M_RC),
    ([0x4, 0x5], ('Ext. Low-Freq. Crystal', '外部低频晶振'), SUT_M_LF),
    ([0x6, 0x7], ('Ext. Full-Swing Crystal', '外部全摆幅晶振'), SUT_M_XTAL),
    ([0x8, 0x9], _xt('0.4-0.9 MHz'), SUT_M_XTAL),
    ([0xA, 0xB], _xt('0.9-3.0 MHz'), SUT_M_XTAL),
    ([0xC, 0xD], _xt('3.0-8.0 MHz'), SUT_M_XTAL),
    ([0xE, 0xF], _xt('8.0-16.0 MHz'), SUT_M_XTAL),
]
_TINY_XTAL = [
    ([0x8, 0x9], _xt('0.4-0.9 MHz'), SUT_T_XTAL),
    ([0xA, 0xB], _xt('0.9-3.0 MHz'), SUT_T_XTAL),
    ([0xC, 0xD], _xt('3.0-8.0 MHz'), SUT_T_XTAL),
    ([0xE, 0xF], _xt('8.0 MHz and above'), SUT_T_XTAL),
]
CLOCK_T2313 = [
    ([0x0], EXT_CLOCK, SUT_T_RC),
    ([0x2], _rc('4 MHz'), SUT_T_RC),
    ([0x4], _rc('8 MHz'), SUT_T_RC),
    ([0x6], ('Int. 128 kHz Watchdog Osc.', '内部128 kHz看门狗振荡器'), SUT_T_RC),
] + _TINY_XTAL
CLOCK_TX4 = [
    ([0x0], EXT_CLOCK, SUT_T_RC),
    ([0x2], _rc('8 MHz'), SUT_T_RC),
    ([0x4], ('Int. 128 kHz RC Osc.', '内部128 kHz RC振荡器'), SUT_T_RC),
    ([0x6], ('Ext. Low-Freq. Crystal', '外部低频晶振'), SUT_T_LF),
] + _TINY_XTAL
CLOCK_TX5 = [
    ([0x0], EXT_CLOCK, SUT_T_RC),
    ([0x1], ('High Freq. PLL Clock 16 MHz', '高频PLL时钟 16 MHz'), None),
    ([0x2], _rc('8 MHz'), SUT_T_RC),
    ([0x3], ('ATtiny15 Compatibility Mode', 'ATtiny15兼容模式'), None),
    ([0x4], ('Int. 128 kHz RC Osc.', '内部128 kHz RC振荡器'), SUT_T_RC),
    ([0x6], ('Ext. Low-Freq. Crystal', '外部低频晶振'), SUT_T_LF),
] + _TINY_XTAL
CLOCK_T13 = [
    ([0x0], EXT_CLOCK, SUT_T_RC),
    ([0x1], _rc('4.8 MHz'), SUT_T_RC),
    ([0x2], _rc('9.6 MHz'), SUT_T_RC),
    ([0x3], ('Int. 128 kHz RC Osc.', '内部128 kHz RC振荡器'), SUT_T_RC),
]

BOD_LEVELS3 = {7: None, 6: '1.8 V', 5: '2.7 V', 4: '4.3 V'}
BOD_LEVELS2 = {3: None, 2: '1.8 V', 1: '2.7 V', 0: '4.3 V'}

# Families that get grouped navigation entries: clock table and BOD scheme.
FAMILIES = {}
for _n in ('ATmega8 ATmega8A ATmega16 ATmega16A ATmega32 ATmega32A ATmega64 '
           'ATmega64A ATmega128 ATmega128A ATmega8515 ATmega8535').split():
    FAMILIES[_n] = (CLOCK_CLASSIC, 'classic')
for _n in ('ATmega48 ATmega48A ATmega48P ATmega48PA ATmega88 ATmega88A '
           'ATmega88P ATmega88PA ATmega168 ATmega168A ATmega168P ATmega168PA '
           'ATmega328 ATmega328P ATmega164A ATmega164P ATmega164PA ATmega324A '
           'ATmega324P ATmega324PA ATmega644 ATmega644A ATmega644P ATmega644PA '
           'ATmega1284 ATmega1284P ATmega640 ATmega1280 ATmega1281 ATmega2560 '
           'ATmega2561').split():
    FAMILIES[_n] = (CLOCK_MEGA, 'level3')
for _n in ('ATtiny2313', 'ATtiny2313A', 'ATtiny4313'):
    FAMILIES[_n] = (CLOCK_T2313, 'level3')
for _n in ('ATtiny24', 'ATtiny24A', 'ATtiny44', 'ATtiny44A', 'ATtiny84', 'ATtiny84A'):
    FAMILIES[_n] = (CLOCK_TX4, 'level3')
for _n in ('ATtiny25', 'ATtiny45', 'ATtiny85'):
    FAMILIES[_n] = (CLOCK_TX5, 'level3')
for _n in ('ATtiny13', 'ATtiny13A'):
    FAMILIES[_n] = (CLOCK_T13, 'level2')

# AT89S parts (ChipClass 1).
AT89 = [
    # name, sub, flash, eeprom, eeprom page, signature
    ('AT89S51', 0, 4096, 0, 0, (0x1E, 0x51, 0x06)),
    ('AT89S52', 0, 8192, 0, 0, (0x1E, 0x52, 0x06)),
    ('AT89S8253', 1, 12288, 2048, 32, (0x1E, 0x73, 0x01)),
]

# 25-series serial Flash memories (ChipClass 8).
# Status register layouts: bit -> name, only the writable bits.
SR_WINBOND_X = {2: 'BP0', 3: 'BP1', 4: 'BP2', 5: 'TB', 7: 'SRP'}
SR_WINBOND_Q = {2: 'BP0', 3: 'BP1', 4: 'BP2', 5: 'TB', 6: 'SEC', 7: 'SRP0'}
SR_BP3 = {2: 'BP0', 3: 'BP1', 4: 'BP2', 5: 'BP3', 7: 'SRWD'}
SR_BP2 = {2: 'BP0', 3: 'BP1', 4: 'BP2', 7: 'SRWD'}
SR_MX_QE = {2: 'BP0', 3: 'BP1', 4: 'BP2', 5: 'BP3', 6: 'QE', 7: 'SRWD'}
SR_GD = {2: 'BP0', 3: 'BP1', 4: 'BP2', 5: 'BP3', 6: 'BP4', 7: 'SRP0'}
SR_SST = {2: 'BP0', 3: 'BP1', 4: 'BP2', 5: 'BP3', 7: 'BPL'}

# maker: (type caption, status-register write delay ms, parts)
# part: (name, JEDEC id, size in bytes, max chip erase in s, SubClass, SR)
KIB = 1024
MIB = 1024 * 1024
FLASH_MAKERS = [
    ('EON', 15, [
        ('EN25F40', (0x1C, 0x31, 0x13), 512 * KIB, 10, 0, SR_BP2),
        ('EN25F80', (0x1C, 0x31, 0x14), 1 * MIB, 20, 0, SR_BP2),
        ('EN25F16', (0x1C, 0x31, 0x15), 2 * MIB, 40, 0, SR_BP2),
        ('EN25F32', (0x1C, 0x31, 0x16), 4 * MIB, 80, 0, SR_BP2),
        ('EN25Q64', (0x1C, 0x30, 0x17), 8 * MIB, 160, 0, SR_BP2),
        ('EN25Q128', (0x1C, 0x30, 0x18), 16 * MIB, 250, 0, SR_BP2),
    ]),
    ('GigaDevice', 30, [
        ('GD25Q40C', (0xC8, 0x40, 0x13), 512 * KIB, 10, 0, SR_GD),
        ('GD25Q80C', (0xC8, 0x40, 0x14), 1 * MIB, 20, 0, SR_GD),
        ('GD25Q16C', (0xC8, 0x40, 0x15), 2 * MIB, 30, 0, SR_GD),
        ('GD25Q32C', (0xC8, 0x40, 0x16), 4 * MIB, 50, 0, SR_GD),
        ('GD25Q64C', (0xC8, 0x40, 0x17), 8 * MIB, 80, 0, SR_GD),
        ('GD25Q128C', (0xC8, 0x40, 0x18), 16 * MIB, 200, 0, SR_GD),
    ]),
    ('Macronix', 40, [
        ('MX25L4006E', (0xC2, 0x20, 0x13), 512 * KIB, 10, 0, SR_BP2),
        ('MX25L8006E', (0xC2, 0x20, 0x14), 1 * MIB, 20, 0, SR_BP2),
        ('MX25L1606E', (0xC2, 0x20, 0x15), 2 * MIB, 30, 0, SR_BP3),
        ('MX25L3206E', (0xC2, 0x20, 0x16), 4 * MIB, 50, 0, SR_BP3),
        ('MX25L6406E', (0xC2, 0x20, 0x17), 8 * MIB, 80, 0, SR_BP3),
        ('MX25L12835F', (0xC2, 0x20, 0x18), 16 * MIB, 150, 0, SR_MX_QE),
    ]),
    ('Micron', 15, [
        ('M25P40', (0x20, 0x20, 0x13), 512 * KIB, 10, 0, SR_BP2),
        ('M25P80', (0x20, 0x20, 0x14), 1 * MIB, 20, 0, SR_BP2),
        ('M25P16', (0x20, 0x20, 0x15), 2 * MIB, 40, 0, SR_BP2),
        ('M25P32', (0x20, 0x20, 0x16), 4 * MIB, 80, 0, SR_BP2),
        ('M25P64', (0x20, 0x20, 0x17), 8 * MIB, 160, 0, SR_BP2),
        ('M25P128', (0x20, 0x20, 0x18), 16 * MIB, 250, 0, SR_BP2),
    ]),
    ('SST', 10, [
        ('SST25VF040B', (0xBF, 0x25, 0x8D), 512 * KIB, 1, 1, SR_SST),
        ('SST25VF080B', (0xBF, 0x25, 0x8E), 1 * MIB, 1, 1, SR_SST),
        ('SST25VF016B', (0xBF, 0x25, 0x41), 2 * MIB, 1, 1, SR_SST),
        ('SST25VF032B', (0xBF, 0x25, 0x4A), 4 * MIB, 1, 1, SR_SST),
        ('SST25VF064C', (0xBF, 0x25, 0x4B), 8 * MIB, 1, 0, SR_SST),
    ]),
    ('Winbond', 15, [
        ('W25X40', (0xEF, 0x30, 0x13), 512 * KIB, 10, 0, SR_WINBOND_X),
        ('W25X80', (0xEF, 0x30, 0x14), 1 * MIB, 20, 0, SR_WINBOND_X),
        ('W25X16', (0xEF, 0x30, 0x15), 2 * MIB, 40, 0, SR_WINBOND_X),
        ('W25X32', (0xEF, 0x30, 0x16), 4 * MIB, 80, 0, SR_WINBOND_X),
        ('W25X64', (0xEF, 0x30, 0x17), 8 * MIB, 160, 0, SR_WINBOND_X),
        ('W25Q40', (0xEF, 0x40, 0x13), 512 * KIB, 10, 0, SR_WINBOND_Q),
        ('W25Q80', (0xEF, 0x40, 0x14), 1 * MIB, 10, 0, SR_WINBOND_Q),
        ('W25Q16', (0xEF, 0x40, 0x15), 2 * MIB, 25, 0, SR_WINBOND_Q),
        ('W25Q32', (0xEF, 0x40, 0x16), 4 * MIB, 50, 0, SR_WINBOND_Q),
        ('W25Q64', (0xEF, 0x40, 0x17), 8 * MIB, 100, 0, SR_WINBOND_Q),
        ('W25Q128', (0xEF, 0x40, 0x18), 16 * MIB, 200, 0, SR_WINBOND_Q),
    ]),
]
FLASH_ERASE_FLOOR_MS = 1000

SR_MEANING = {
    'BP0': ('Block protect bit 0 set', '块保护位0置位'),
    'BP1': ('Block protect bit 1 set', '块保护位1置位'),
    'BP2': ('Block protect bit 2 set', '块保护位2置位'),
    'BP3': ('Block protect bit 3 set', '块保护位3置位'),
    'BP4': ('Block protect bit 4 set', '块保护位4置位'),
    'TB': ('Protected area counted from the bottom', '保护区域从底部开始'),
    'SEC': ('Protect 4 KiB sectors instead of 64 KiB blocks', '按4 KiB扇区而非64 KiB块保护'),
    'QE': ('Quad I/O enabled', '四线I/O使能'),
    'SRP': ('Status register protected (with WP# low)', '状态寄存器写保护(WP#为低时)'),
    'SRP0': ('Status register protected (with WP# low)', '状态寄存器写保护(WP#为低时)'),
    'SRWD': ('Status register protected (with WP# low)', '状态寄存器写保护(WP#为低时)'),
    'BPL': ('Block protect bits read-only (with WP# low)', '块保护位只读(WP#为低时)'),
}

# Delays that apply to every AVR and AT89S part.
WD_RESET_MCU = 20       # ms the target needs after each reset edge
WD_RESET_FLASH = 10


# ---------------------------------------------------------------------------
# Part model
# ---------------------------------------------------------------------------

class Nav:
    """One navigation line: checked when (byte AND mask) == value."""

    def __init__(self, mask, value, en, zh):
        self.mask, self.value, self.en, self.zh = mask, value, en, zh


class FuseByte:
    def __init__(self, index):
        self.index = index      # 0 low, 1 high, 2 extended
        self.names = {}         # bit -> name
        self.default = 0xFF
        self.nav = []


class Part:
    def __init__(self, name):
        self.name = name
        self.type = None
        self.prg_class = 0
        self.chip_class = 0
        self.sub_class = 0
        self.zif = 0
        self.flash = 0
        self.page = 0
        self.signature = None
        self.eeprom = 0
        self.eeprom_page = 0
        self.delays = {}
        self.cal = []             # labels by index
        self.fuses = []           # FuseByte, any order
        self.prog_mask = None     # list per fuse byte, or None
        self.fuse_instr = None    # (rpos, [rcmd], wpos, [wcmd]) when < 2 bytes
        self.lock_names = None    # bit -> name; None = no lock byte
        self.lock_nav = []
        self.lock_instr = None    # (rpos, rcmd, wpos, wcmd)
        self.notes = []

    @property
    def xml_name(self):
        return self.name + '.xml'


def ms(us):
    return int(math.ceil(us / 1000.0))


def put(value, mapping):
    """Scatter the bits of `value` (bit i) onto byte positions mapping[i]."""
    out = 0
    for i, pos in enumerate(mapping):
        if value & (1 << i):
            out |= 1 << pos
    return out


def field(fb, prefix, count):
    """Byte positions of NAME0..NAME<count-1> in one fuse byte, or None."""
    inv = {v: k for k, v in fb.names.items()}
    pos = []
    for i in range(count):
        if prefix + str(i) not in inv:
            return None
        pos.append(inv[prefix + str(i)])
    return pos


def find_bit(fuses, name):
    for fb in fuses:
        for b, n in fb.names.items():
            if n == name:
                return fb, b
    return None, None


# ---------------------------------------------------------------------------
# Grouped navigation entries
# ---------------------------------------------------------------------------

def clock_entries(fb, table):
    ck = field(fb, 'CKSEL', 4)
    if ck is None:
        ck = field(fb, 'CKSEL', 2)
    sut = field(fb, 'SUT', 2)
    if ck is None or sut is None:
        raise GenError('clock table for a byte without CKSEL/SUT bits')
    ck_mask = put((1 << len(ck)) - 1, ck)
    sut_mask = put(3, sut)
    out = []
    for values, (src_en, src_zh), sut_table in table:
        if sut_table is None:
            for v in values:
                out.append(Nav(ck_mask, put(v, ck), src_en, src_zh))
            continue
        for cksel0, s, text in sut_table:
            for v in values:
                if cksel0 is not None and (v & 1) != cksel0:
                    continue
                out.append(Nav(ck_mask | sut_mask, put(v, ck) | put(s, sut),
                               '%s; Start-up time: %s' % (src_en, text),
                               '%s; 启动时间: %s' % (src_zh, text)))
    return out


def bod_entries(fuses, scheme):
    if scheme == 'classic':
        fb, en_bit = find_bit(fuses, 'BODEN')
        fb2, lv_bit = find_bit(fuses, 'BODLEVEL')
        if fb is None or fb2 is not fb:
            raise GenError('classic BOD scheme without BODEN/BODLEVEL')
        m_en, m_lv = 1 << en_bit, 1 << lv_bit
        return fb, [
            Nav(m_en, m_en, 'Brown-out detection disabled', '禁用掉电检测'),
            Nav(m_en | m_lv, m_lv, 'Brown-out detection level at VCC=2.7 V',
                '掉电检测电平 VCC=2.7 V'),
            Nav(m_en | m_lv, 0, 'Brown-out detection level at VCC=4.0 V',
                '掉电检测电平 VCC=4.0 V'),
        ]
    count, levels = (3, BOD_LEVELS3) if scheme == 'level3' else (2, BOD_LEVELS2)
    for fb in fuses:
        pos = field(fb, 'BODLEVEL', count)
        if pos is not None:
            break
    else:
        raise GenError('BOD scheme %s without BODLEVEL bits' % scheme)
    mask = put((1 << count) - 1, pos)
    out = []
    for v in sorted(levels, reverse=True):
        lv = levels[v]
        if lv is None:
            out.append(Nav(mask, put(v, pos), 'Brown-out detection disabled', '禁用掉电检测'))
        else:
            out.append(Nav(mask, put(v, pos), 'Brown-out detection level at VCC=%s' % lv,
                           '掉电检测电平 VCC=%s' % lv))
    return fb, out


def boot_entries(fuses, flash, boot_bytes):
    for fb in fuses:
        pos = field(fb, 'BOOTSZ', 2)
        if pos is not None:
            break
    else:
        return None, []
    mask = put(3, pos)
    out = []
    for v, mult in ((3, 1), (2, 2), (1, 4), (0, 8)):
        words = boot_bytes * mult // 2
        start = (flash - boot_bytes * mult) // 2
        out.append(Nav(mask, put(v, pos),
                       'Boot Flash size=%d words, start address=$%04X' % (words, start),
                       '引导区大小=%d字, 起始地址=$%04X' % (words, start)))
    return fb, out


def lock_mode_entries(names):
    inv = {v: k for k, v in names.items()}
    out = []
    if 'LB1' in inv and 'LB2' in inv:
        l1, l2 = 1 << inv['LB1'], 1 << inv['LB2']
        m = l1 | l2
        out += [
            Nav(m, m, 'Mode 1: No memory lock features enabled', '模式1: 未启用存储器加密'),
            # Mode 2: LB2 unprogrammed (1), LB1 programmed (0).
            Nav(m, l2, 'Mode 2: Further programming disabled', '模式2: 禁止进一步编程'),
            Nav(m, 0, 'Mode 3: Further programming and verification disabled',
                '模式3: 禁止进一步编程和校验'),
        ]
    for grp, area_en, area_zh, other_en, other_zh in (
            ('0', 'Application', '应用程序区', 'boot loader', '引导程序区'),
            ('1', 'Boot loader', '引导程序区', 'application', '应用程序区')):
        a, b = 'BLB%s1' % grp, 'BLB%s2' % grp
        if a not in inv or b not in inv:
            continue
        x1, x2 = 1 << inv[a], 1 << inv[b]
        m = x1 | x2
        out += [
            Nav(m, m, '%s: No restrictions for SPM or LPM' % area_en,
                '%s: 不限制SPM和LPM' % area_zh),
            Nav(m, x2, '%s: SPM not allowed to write' % area_en,
                '%s: 禁止SPM写入' % area_zh),
            Nav(m, 0, '%s: SPM write and LPM read from %s section not allowed'
                % (area_en, other_en),
                '%s: 禁止SPM写入, 禁止%s的LPM读取' % (area_zh, other_zh)),
            Nav(m, x1, '%s: LPM read from %s section not allowed' % (area_en, other_en),
                '%s: 禁止%s的LPM读取' % (area_zh, other_zh)),
        ]
    return out


def single_bit_entries(names, meaning):
    out = []
    for b in sorted(names):
        en, zh = meaning(names[b])
        out.append(Nav(1 << b, 0, '%s: %s' % (names[b], en), '%s: %s' % (names[b], zh)))
    return out


# ---------------------------------------------------------------------------
# AVR parts
# ---------------------------------------------------------------------------

def classify_avr(name):
    if name.startswith('ATmega'):
        return 'ATmega'
    if name.startswith('ATtiny'):
        return 'ATtiny'
    if name.startswith('AT90'):
        return 'AT90'
    raise GenError('no type for %s' % name)


def avr_parts(conf, headers, report):
    out = []
    for pid in sorted(conf):
        p = conf[pid]
        desc = conf_str(p.get('desc'))
        if pid.startswith('.') or not desc:
            continue
        modes = set(w for w in conf_words(p.get('prog_modes', [])) if w.startswith('PM_'))
        isp = 'PM_ISP' in modes
        if not isp and desc not in HV_ONLY:
            continue
        if desc in AVR_SKIP:
            report.append('skipped %s: %s' % (desc, AVR_SKIP[desc]))
            continue
        mem = p['_mem']
        flash = conf_int(mem.get('flash', {}).get('size'), 0)
        eeprom = conf_int(mem.get('eeprom', {}).get('size'), 0)
        if flash > MAX_FLASH or eeprom > MAX_EEPROM:
            report.append('skipped %s: memory larger than the buffers' % desc)
            continue
        out.append(build_avr(desc, p, isp, modes, headers, report))
    return out


def build_avr(desc, p, isp, modes, headers, report):
    mem = p['_mem']
    part = Part(desc)
    part.type = classify_avr(desc)
    part.chip_class = 0
    part.sub_class = 0
    pins = DIP_PINS.get(desc)
    part.zif = ZIF_BY_PINS.get(pins, 0)
    hv = bool(modes & {'PM_HVPP', 'PM_HVSP'})
    if not isp:
        part.prg_class = 2
    elif hv and part.zif:
        part.prg_class = 1
    else:
        part.prg_class = 0
    part.flash = conf_int(mem['flash'].get('size'))
    part.page = conf_int(mem['flash'].get('page_size'), 0) if \
        conf_words(mem['flash'].get('paged', [])) == ['yes'] else 0
    if desc == 'ATtiny28':
        part.page = 0       # word-wise parallel programming, no page buffer
    part.signature = tuple(int(w, 0) for w in conf_words(p['signature']))

    hdr = headers.for_part(HEADER_FALLBACK.get(desc, desc))
    if desc in HEADER_FALLBACK:
        part.notes.append('bit names from %s' % HEADER_FALLBACK[desc])

    # EEPROM: avr-libc's E2END decides whether there is one at all for the
    # high-voltage-only parts (avrdude lists an EEPROM for ATtiny11).
    ee = mem.get('eeprom')
    if ee and not (desc in HV_ONLY):
        part.eeprom = conf_int(ee.get('size'), 0)
        part.eeprom_page = conf_int(ee.get('page_size'), 0)

    def delay(mname, fallback):
        m = mem.get(mname, {})
        v = conf_int(m.get('max_write_delay'))
        return ms(v) if v else fallback

    erase = conf_int(p.get('chip_erase_delay'))
    if erase:
        erase = ms(erase)
    else:
        erase = conf_int(p.get('chiperasepolltimeout'), 20)
    fuse_mem = 'lfuse' if 'lfuse' in mem else 'fuse'
    part.delays = {
        'WD_Flash': delay('flash', 5),
        'WD_EEPROM': delay('eeprom', 10) if part.eeprom else 0,
        'WD_FUSE': delay(fuse_mem, 5),
        'WD_LOCK': delay('lock', 5),
        'WD_RESET': WD_RESET_MCU,
        'WD_ERASE': erase,
    }
    if desc in DATASHEET_DELAYS:
        flash_us, eeprom_us, fuse_us, erase_us = DATASHEET_DELAYS[desc]
        sheet = {'WD_Flash': ms(flash_us), 'WD_FUSE': ms(fuse_us),
                 'WD_ERASE': ms(erase_us)}
        if part.eeprom:
            sheet['WD_EEPROM'] = ms(eeprom_us)
        for key, value in sheet.items():
            if part.delays[key] != value:
                report.append('%s: %s %d ms from the datasheet (avrdude.conf: %d)'
                              % (desc, key, value, part.delays[key]))
                part.delays[key] = value

    # Calibration bytes, read with 38 00 j 00.
    cal = mem.get('calibration')
    if cal and isp:
        n = conf_int(cal.get('size'), 0)
        bits = pattern(cal['read'])
        if pattern_cmd(bits) >> 24 != 0x38 or any(
                b == 'a' for b in bits[:16] + bits[24:]):
            raise GenError('%s: unusual calibration read' % desc)
        labels = CAL_LABELS.get(desc)
        if labels and len(labels) != n:
            raise GenError('%s: %d calibration labels for %d bytes' % (desc, len(labels), n))
        part.cal = labels or (['OSCCAL'] if n == 1 else ['OSCCAL%d' % i for i in range(n)])

    build_avr_fuses(part, p, isp, hdr, report)
    build_avr_lock(part, p, isp)
    return part


def normalise_clock_names(fb):
    """Some headers name the clock bits SUT_CKSELn as one field; the
    datasheets name them CKSEL0..3 (bits 0-3) and SUT0..1 (bits 4-5)."""
    combined = [b for b, n in fb.names.items() if re.fullmatch(r'(SUT_CKSEL|CKSEL_SUT)\d', n)]
    if not combined:
        return
    two_sut = 5 in combined
    for b in combined:
        if b < 4:
            fb.names[b] = 'CKSEL%d' % b
        else:
            fb.names[b] = ('SUT%d' % (b - 4)) if two_sut else 'SUT'


def build_avr_fuses(part, p, isp, hdr, report):
    mem = p['_mem']
    desc = part.name
    if 'fuse' in mem:
        mems = [('fuse', 0)]
    else:
        mems = [(m, i) for i, m in enumerate(('lfuse', 'hfuse', 'efuse')) if m in mem]
    if not mems:
        return
    # Value byte of every write must be byte 3: the loader replaces that
    # whole byte with the value, so a value inside an opcode byte would
    # corrupt the opcode (into Chip Erase for some of these parts).
    if isp:
        for m, _ in mems:
            if 'write' not in mem[m] or 'read' not in mem[m]:
                report.append('%s: fuse bits have no serial instructions; '
                              'fuse section left out' % desc)
                return
            wbits = pattern(mem[m]['write'])
            if pattern_byte_of(wbits, 'i') != 3:
                report.append('%s: fuse write puts the value into an opcode byte; '
                              'fuse section left out' % desc)
                return
    if hdr is None:
        raise GenError('%s: no avr-libc header' % desc)
    masks = []
    for m, idx in mems:
        fb = FuseByte(idx)
        for name, (sect, bit) in hdr['bits'].items():
            if sect == idx:
                fb.names[bit] = name
        normalise_clock_names(fb)
        fb.default = hdr['defaults'].get(idx, 0xFF)
        fb.default = DEFAULT_OVERRIDES.get(desc, {}).get(idx, fb.default)
        if not fb.names:
            report.append('%s: no bit names for fuse byte %d' % (desc, idx))
        part.fuses.append(fb)
        if isp:
            vb = pattern_byte(pattern(mem[m]['write']), 3)
            mask = 0
            for b, kind in enumerate(vb):
                if kind != '0':
                    mask |= 1 << b
            # SPIEN cannot change in serial mode; keep it programmed.
            for b, n in fb.names.items():
                if n == 'SPIEN' and vb[b] == 'i':
                    mask &= ~(1 << b)
            masks.append(mask)
    if isp:
        part.prog_mask = masks
    if len(mems) < 2 and isp:
        m = mems[0][0]
        rbits = pattern(mem[m]['read'])
        wbits = pattern(mem[m]['write'])
        part.fuse_instr = (pattern_byte_of(rbits, 'o'), [pattern_cmd(rbits)],
                           pattern_byte_of(wbits, 'i'), [pattern_cmd(wbits)])

    # Navigation: grouped entries for the families we know, then one line
    # per named bit.
    fam = FAMILIES.get(desc)
    groups = {fb.index: [] for fb in part.fuses}
    if fam:
        clock, bod = fam
        low = next(fb for fb in part.fuses if fb.index == 0)
        try:
            groups[0] += clock_entries(low, clock)
        except GenError as ex:
            raise GenError('%s: %s' % (desc, ex))
        fb, entries = bod_entries(part.fuses, bod)
        groups[fb.index] += entries
    boot = conf_int(p.get('boot_section_size'), 0)
    if boot and conf_int(p.get('n_boot_sections'), 0) > 1:
        fb, entries = boot_entries(part.fuses, part.flash, boot)
        if fb is not None:
            groups[fb.index] += entries
    for fb in part.fuses:
        fb.nav = groups[fb.index] + single_bit_entries(fb.names, fuse_meaning)


def build_avr_lock(part, p, isp):
    mem = p['_mem']
    lock = mem.get('lock')
    if lock is None:
        return
    boot = conf_int(p.get('n_boot_sections'), 0) > 0
    want = ['LB1', 'LB2'] + (['BLB01', 'BLB02', 'BLB11', 'BLB12'] if boot else [])
    if 'write' in lock:
        wbits = pattern(lock['write'])
        wpos = pattern_byte_of(wbits, 'i')
        slots = [b for b, s in enumerate(pattern_byte(wbits, wpos)) if s == 'i']
        wcmd = pattern_cmd(wbits)
    else:
        # High-voltage-only parts: lock bits 1 and 2 of the lock byte, as on
        # the serially programmable parts of the same generation.
        wpos, slots, wcmd = 1, [1, 2], 0xACF90000
        part.notes.append('lock bits placed at bits 1 and 2 (no serial instruction to copy)')
    if len(slots) < len(want):
        raise GenError('%s: %d lock bits for %r' % (part.name, len(slots), want))
    part.lock_names = {slots[i]: n for i, n in enumerate(want)}
    if 'read' in lock:
        rbits = pattern(lock['read'])
        rpos, rcmd = pattern_byte_of(rbits, 'o'), pattern_cmd(rbits)
    else:
        rpos, rcmd = 3, 0x58000000
        if isp:
            part.notes.append('no lock read instruction; 58 00 00 00 is sent')
    part.lock_instr = (rpos, rcmd, wpos, wcmd)
    part.lock_nav = lock_mode_entries(part.lock_names) + \
        single_bit_entries(part.lock_names, lambda n: LOCK_MEANING[n])


# ---------------------------------------------------------------------------
# AT89S parts
# ---------------------------------------------------------------------------

def at89_parts():
    out = []
    for name, sub, flash, eeprom, epage, sig in AT89:
        part = Part(name)
        part.type = 'AT89S'
        part.chip_class = 1
        part.sub_class = sub
        part.zif = ZIF_BY_PINS[DIP_PINS[name]]
        part.prg_class = 1
        part.flash = flash
        part.page = 0
        part.signature = sig
        part.eeprom = eeprom
        part.eeprom_page = epage
        part.delays = {'WD_Flash': 1 if sub == 0 else 5, 'WD_EEPROM': 10 if eeprom else 0,
                       'WD_FUSE': 50, 'WD_LOCK': 50, 'WD_RESET': WD_RESET_MCU,
                       'WD_ERASE': 500}
        if sub == 0:
            # Write Lock Bits AC E0|B1B2: the lock byte carries the mode code
            # B1 (bit 1) B2 (bit 0); the write steps through the modes up to
            # the one chosen (E1, E2, E3).
            part.lock_names = {0: 'B2', 1: 'B1'}
            part.lock_nav = [
                Nav(0x03, 0x00, 'Mode 1: No lock protection', '模式1: 无加密保护'),
                Nav(0x03, 0x01, 'Mode 2: MOVC disabled, further programming disabled',
                    '模式2: 禁止MOVC, 禁止进一步编程'),
                Nav(0x03, 0x02, 'Mode 3: Mode 2 and verify disabled',
                    '模式3: 模式2加禁止校验'),
                Nav(0x03, 0x03, 'Mode 4: Mode 3 and external execution disabled',
                    '模式4: 模式3加禁止外部执行'),
            ]
            part.lock_instr = (3, 0x24000000, 1, 0xACE30000)
        else:
            # Write Lock Bits AC E0|LB3 LB2 LB1, a 0 programs the bit; the
            # write steps E1 .. limit, so any limit from E2 up ends with all
            # three bits programmed.
            part.lock_names = {0: 'LB1', 1: 'LB2', 2: 'LB3'}
            part.lock_nav = [
                Nav(0x07, 0x00, 'No lock protection (nothing written)',
                    '无加密保护(不写入)'),
                Nav(0x07, 0x07, 'Mode 4: All lock bits programmed',
                    '模式4: 全部加密位已编程'),
            ]
            part.lock_instr = (3, 0x24000000, 1, 0xACE70000)
            # User fuses: Write AC 1x, Read 21 00 00; 0 = programmed.
            fb = FuseByte(0)
            fb.names = {0: 'CLKSEL', 1: 'UROW', 2: 'X2', 3: 'ISPEN'}
            fb.default = 0xF4
            fb.nav = [
                Nav(0x01, 0x00, 'CLKSEL: Clock source select fuse programmed',
                    'CLKSEL: 时钟源选择熔丝已编程'),
                Nav(0x02, 0x00, 'UROW: User row programming enabled', 'UROW: 用户行编程使能'),
                Nav(0x04, 0x00, 'X2: Double speed (6 clocks per cycle) enabled',
                    'X2: 倍速(每周期6时钟)使能'),
                Nav(0x08, 0x00, 'ISPEN: Serial programming enabled', 'ISPEN: 串行编程使能'),
            ]
            part.fuses = [fb]
            part.prog_mask = [0x17]
            part.fuse_instr = (3, [0x21000000], 1, [0xAC100000])
        out.append(part)
    return out


# ---------------------------------------------------------------------------
# Serial Flash parts
# ---------------------------------------------------------------------------

def flash_parts(report):
    out = []
    for maker, sr_delay, plist in FLASH_MAKERS:
        for name, jedec, size, erase_s, sub, sr in plist:
            part = Part(name)
            part.type = maker
            part.chip_class = 8
            part.sub_class = sub
            part.zif = ZIF_BY_PINS[8]
            part.prg_class = 1
            part.flash = size
            part.page = 256
            part.signature = jedec
            erase_ms = max(erase_s * 1000, FLASH_ERASE_FLOOR_MS)
            if erase_ms > U16:
                report.append('%s: chip erase limit %d ms clamped to %d' % (name, erase_ms, U16))
                erase_ms = U16
            part.delays = {'WD_Flash': 5, 'WD_EEPROM': 0, 'WD_FUSE': 0,
                           'WD_LOCK': sr_delay, 'WD_RESET': WD_RESET_FLASH,
                           'WD_ERASE': erase_ms}
            part.lock_names = dict(sr)
            bp = sum(1 << b for b, n in sr.items() if n.startswith('BP') and n != 'BPL')
            part.lock_nav = [
                Nav(bp, 0, 'No block protection (BP bits all 0)', '无块保护(BP位全为0)'),
                Nav(bp, bp, 'All blocks protected (BP bits all 1)', '保护全部块(BP位全为1)'),
            ] + [Nav(1 << b, 1 << b, '%s: %s' % (n, SR_MEANING[n][0]),
                     '%s: %s' % (n, SR_MEANING[n][1])) for b, n in sorted(sr.items())]
            # Read Status Register 05, Write Status Register 01 v.
            part.lock_instr = (1, 0x05000000, 1, 0x01000000)
            out.append(part)
    return out


# ---------------------------------------------------------------------------
# Catalogue assembly
# ---------------------------------------------------------------------------

CLASSES = [
    ('AVR', ['ATmega', 'ATtiny', 'AT90']),
    ('8051', ['AT89S']),
    ('SPI Flash', None),   # one type per maker, alphabetical
]


def natural_key(name):
    return [int(t) if t.isdigit() else t.lower() for t in re.split(r'(\d+)', name)]


def build_catalogue(parts):
    by_class = {0: [], 1: [], 8: []}
    for p in parts:
        by_class[p.chip_class].append(p)
    cat = []
    for (cname, types), cc in zip(CLASSES, (0, 1, 8)):
        members = by_class[cc]
        if types is None:
            types = sorted({p.type for p in members}, key=str.lower)
        tlist = []
        for t in types:
            tparts = sorted((p for p in members if p.type == t), key=lambda p: natural_key(p.name))
            if tparts:
                tlist.append((t, tparts))
        stray = [p.name for p in members if p.type not in types]
        if stray:
            raise GenError('parts without a type: %r' % stray)
        cat.append((cname, tlist))
    return cat


# ---------------------------------------------------------------------------
# Writers
# ---------------------------------------------------------------------------

def hx(v, digits=2):
    return '0x%0*X' % (digits, v)


class Writer:
    def __init__(self):
        self.lines = []
        self.depth = 0

    def open(self, tag):
        self.lines.append('  ' * self.depth + '<%s>' % tag)
        self.depth += 1

    def close(self, tag):
        self.depth -= 1
        self.lines.append('  ' * self.depth + '</%s>' % tag)

    def leaf(self, tag, value):
        value = str(value)
        for bad in '<>&':
            if bad in value:
                raise GenError('%r in value %r' % (bad, value))
        if value != value.strip():
            raise GenError('blanks around value %r' % value)
        self.lines.append('  ' * self.depth + '<%s>%s</%s>' % (tag, value, tag))

    def text(self):
        return '\n'.join(self.lines) + '\n'


BYTE_TAGS = {0: 'LOW', 1: 'HIGH', 2: 'EXTENDED'}


def write_nav(w, entries, zh):
    w.leaf('NMB_TEXT', len(entries))
    for i, e in enumerate(entries, 1):
        w.open('TEXT%d' % i)
        w.leaf('MASK', hx(e.mask))
        w.leaf('VALUE', hx(e.value))
        w.leaf('TEXT', e.zh if zh else e.en)
        w.close('TEXT%d' % i)


def part_xml(part, chinese):
    w = Writer()
    w.open('AVRPART')
    w.open('ADMIN')
    w.open('SIGNATURE')
    for i, b in enumerate(part.signature):
        w.leaf('ADDR%03d' % i, hx(b))
    w.close('SIGNATURE')
    w.close('ADMIN')
    fuses = sorted(part.fuses, key=lambda fb: -fb.index)
    if fuses:
        w.open('FUSE')
        for fb in fuses:
            tag = BYTE_TAGS[fb.index]
            w.open(tag)
            write_nav(w, fb.nav, False)
            for b in range(8):
                name = fb.names.get(b)
                dflt = (fb.default >> b) & 1
                if name is None and dflt:
                    continue
                w.open('FUSE%d' % b)
                if name is not None:
                    w.leaf('NAME', name)
                w.leaf('DEFAULT', dflt)
                w.close('FUSE%d' % b)
            w.close(tag)
        w.close('FUSE')
    if part.lock_names is not None:
        w.open('LOCKBIT')
        write_nav(w, part.lock_nav, False)
        for b in sorted(part.lock_names):
            w.open('LOCKBIT%d' % b)
            w.leaf('NAME', part.lock_names[b])
            w.close('LOCKBIT%d' % b)
        w.close('LOCKBIT')
    w.open('PROGRAMMING')
    w.leaf('PROG_FLASH', 1)
    if part.eeprom:
        w.leaf('EEPROM', part.eeprom)
    w.leaf('EepromPageSize', part.eeprom_page)
    if part.cal:
        w.open('OscCal')
        for i, label in enumerate(part.cal):
            w.leaf('OCEntry', '%d,%s' % (i, label))
        w.close('OscCal')
    if part.prog_mask:
        w.open('ISPInterface')
        w.leaf('FuseProgMask', ','.join(hx(m) for m in part.prog_mask))
        w.close('ISPInterface')
    if part.fuse_instr:
        rpos, rcmds, wpos, wcmds = part.fuse_instr
        w.leaf('FuseRPos', rpos)
        for i, c in enumerate(rcmds):
            w.leaf('FuseRCMD%d' % i, hx(c, 8))
        w.leaf('FuseWPos', wpos)
        for i, c in enumerate(wcmds):
            w.leaf('FuseWCMD%d' % i, hx(c, 8))
    if part.lock_instr:
        rpos, rcmd, wpos, wcmd = part.lock_instr
        w.leaf('LockRPos', rpos)
        w.leaf('LockRCMD', hx(rcmd, 8))
        w.leaf('LockWPos', wpos)
        w.leaf('LockWCMD', hx(wcmd, 8))
    for key in ('WD_Flash', 'WD_EEPROM', 'WD_FUSE', 'WD_LOCK', 'WD_RESET', 'WD_ERASE'):
        w.leaf(key, part.delays[key])
    w.close('PROGRAMMING')
    if chinese:
        w.open('CHINESE')
        if fuses:
            w.open('FUSE')
            for fb in fuses:
                tag = BYTE_TAGS[fb.index]
                w.open(tag)
                write_nav(w, fb.nav, True)
                w.close(tag)
            w.close('FUSE')
        if part.lock_names is not None:
            w.open('LOCKBIT')
            write_nav(w, part.lock_nav, True)
            w.close('LOCKBIT')
        w.close('CHINESE')
    w.close('AVRPART')
    return w.text()


def catalogue_xml(cat):
    w = Writer()
    for i, (cname, types) in enumerate(cat):
        w.open('CLASS%d' % i)
        w.leaf('NAME', cname)
        for j, (tname, parts) in enumerate(types):
            w.open('TYPE%d' % j)
            w.leaf('NAME', tname)
            for k, p in enumerate(parts):
                w.open('PART%d' % k)
                w.leaf('NAME', p.name)
                w.leaf('prgClass', p.prg_class)
                w.leaf('ChipClass', p.chip_class)
                w.leaf('SubClass', p.sub_class)
                w.leaf('ZIFNO', p.zif)
                w.leaf('flashsize', p.flash)
                w.leaf('pagesize', p.page)
                w.leaf('XmlName', p.xml_name)
                w.close('PART%d' % k)
            w.close('TYPE%d' % j)
        w.close('CLASS%d' % i)
    return w.text()


def validate_part(part):
    if len(part.signature) != 3:
        raise GenError('%s: signature %r' % (part.name, part.signature))
    if not 0 <= part.page <= U16 or part.flash <= 0 or part.flash > MAX_FLASH:
        raise GenError('%s: flash %d / page %d' % (part.name, part.flash, part.page))
    if part.eeprom > MAX_EEPROM or part.eeprom_page > U16:
        raise GenError('%s: eeprom %d' % (part.name, part.eeprom))
    for k, v in part.delays.items():
        if not 0 <= v <= U16:
            raise GenError('%s: %s = %d' % (part.name, k, v))
    navs = sum(len(fb.nav) for fb in part.fuses) + len(part.lock_nav)
    if navs > MAX_NAV:
        raise GenError('%s: %d navigation entries' % (part.name, navs))
    if len(part.cal) > 4:
        raise GenError('%s: %d calibration entries' % (part.name, len(part.cal)))
    if not re.fullmatch(r'[A-Za-z0-9]+', part.name):
        raise GenError('%s: name unfit for a file name' % part.name)


def generate(conf_path, inc_path, out_dir):
    report = []
    conf = read_avrdude_conf(conf_path)
    headers = Headers(inc_path)
    parts = avr_parts(conf, headers, report) + at89_parts() + flash_parts(report)
    names = [p.name for p in parts]
    if len(set(names)) != len(names):
        raise GenError('duplicate part names')
    if len(parts) > MAX_PARTS:
        raise GenError('%d parts, the catalogue holds %d' % (len(parts), MAX_PARTS))
    for p in parts:
        validate_part(p)
    cat = build_catalogue(parts)

    files = {'config.xml': catalogue_xml(cat)}
    for p in parts:
        files[os.path.join('eng', p.xml_name)] = part_xml(p, False)
        files[os.path.join('chn', p.xml_name)] = part_xml(p, True)
    for sub in ('eng', 'chn'):
        d = os.path.join(out_dir, sub)
        os.makedirs(d, exist_ok=True)
        for fn in os.listdir(d):
            if fn.endswith('.xml') and os.path.join(sub, fn) not in files:
                os.remove(os.path.join(d, fn))
    for rel, text in sorted(files.items()):
        data = text.encode('ascii' if not rel.startswith('chn') else 'utf-8')
        path = os.path.join(out_dir, rel)
        old = None
        if os.path.exists(path):
            with open(path, 'rb') as f:
                old = f.read()
        if old != data:
            with open(path, 'wb') as f:
                f.write(data)
    for p in parts:
        for n in p.notes:
            report.append('%s: %s' % (p.name, n))
    counts = {}
    for p in parts:
        counts[p.chip_class] = counts.get(p.chip_class, 0) + 1
    report.append('parts: %d AVR, %d AT89S, %d serial Flash, %d in all'
                  % (counts.get(0, 0), counts.get(1, 0), counts.get(8, 0), len(parts)))
    return report


# ---------------------------------------------------------------------------
# Self-check
# ---------------------------------------------------------------------------

class ReaderNode:
    def __init__(self, name, children=None, value=None):
        self.name = name
        self.children = children
        self.value = value


def system_reader(text):
    """The subset reader the programs use, step by step: comments removed,
    control characters blanked, attributes dropped, then parsed level by
    level. Returns (root, errors)."""
    errors = []
    pos = 0
    while True:
        a = text.find('<!--', pos)
        if a < 0:
            break
        b = text.find('-->', a)
        if b < 0:
            errors.append('unclosed comment')
            text = text[:a]
            break
        text = text[:a] + text[b + 3:]
        pos = a
    for c in '\n\r\t':
        text = text.replace(c, ' ')
    out = []
    i = 0
    while True:
        a = text.find('<', i)
        if a < 0:
            out.append(text[i:])
            break
        b = text.find('>', a)
        if b < 0:
            out.append(text[i:])
            break
        tag = text[a + 1:b].lstrip(' ')
        sp = tag.find(' ')
        if sp >= 0:
            sl = tag.find('/', sp)
            if sl >= 0:
                tag = tag[:sp] + '/' + tag[sl + 1:].lstrip(' ')
            else:
                tag = tag[:sp]
        out.append(text[i:a] + '<' + tag + '>')
        i = b + 1
    text = ''.join(out)

    rest = [text]

    def level(parent):
        while True:
            t = rest[0]
            a = t.find('<')
            if a < 0 or t[a + 1:a + 2] == '/':
                return
            b = t.find('>', a)
            if b < 0:
                errors.append('unclosed tag')
                rest[0] = ''
                return
            name = t[a + 1:b]
            if not name:
                errors.append('unnamed tag')
            t = t[b + 1:]
            if name.endswith('/'):
                parent.append(ReaderNode(name[:-1], value=''))
                rest[0] = t
                continue
            close = '</%s>' % name
            c = t.find(close)
            if c < 0:
                errors.append('closing tag not found: %s' % name)
                rest[0] = t
                continue
            if t.find('<') == c:
                parent.append(ReaderNode(name, value=t[:c]))
                rest[0] = t[c + len(close):]
                continue
            node = ReaderNode(name, children=[])
            parent.append(node)
            rest[0] = t
            level(node.children)
            t = rest[0]
            c = t.find(close)
            if c < 0:
                errors.append('closing tag not found: %s' % name)
                continue
            rest[0] = t[c + len(close):]

    root = ReaderNode('root', children=[])
    level(root.children)
    return root, errors


def reader_get(root, path, index=0):
    node = root
    comps = path.split('\\')
    for n, comp in enumerate(comps):
        if node.children is None:
            return None
        same = [c for c in node.children if c.name == comp]
        if not same:
            return None
        node = same[index] if (n == len(comps) - 1 and 0 < index < len(same)) else same[0]
    return node


def strict_int(text):
    """The platform's strict integer conversion."""
    m = re.fullmatch(r' *([+-]?)(?:(\$|0[xX]|[xX])([0-9A-Fa-f]+)|([0-9]+))', text)
    if not m:
        raise ValueError(text)
    v = int(m.group(3), 16) if m.group(2) else int(m.group(4))
    if not m.group(2) and v > 0x7FFFFFFF:
        raise ValueError(text)
    return -v if m.group(1) == '-' else v


def plain_decimal(text):
    if not re.fullmatch(r'[0-9]+', text):
        raise ValueError(text)
    return int(text)


def compare_trees(et, node, where):
    """The ElementTree view and the system reader's view must agree."""
    kids = list(et)
    if node.children is None:
        if kids:
            raise GenError('%s: leaf in one reader, element in the other' % where)
        if (et.text or '') != node.value:
            raise GenError('%s: values differ' % where)
        return
    if len(kids) != len(node.children):
        raise GenError('%s: child counts differ' % where)
    if (et.text or '').strip():
        raise GenError('%s: stray text' % where)
    for e, n in zip(kids, node.children):
        if e.tag != n.name or e.attrib or (e.tail or '').strip():
            raise GenError('%s/%s: element mismatch' % (where, e.tag))
        compare_trees(e, n, where + '/' + e.tag)


def load_both(path, encoding):
    with open(path, 'rb') as f:
        raw = f.read()
    text = raw.decode(encoding)
    if text.startswith('\ufeff') or '<?' in text or '<!' in text or '&' in text:
        raise GenError('%s: BOM, declaration, comment or entity' % path)
    root, errors = system_reader(text)
    if errors:
        raise GenError('%s: %s' % (path, errors))
    et = ET.fromstring('<root>' + text + '</root>')
    compare_trees(et, root, os.path.basename(path))
    return root


def check(out_dir):
    problems = []
    cat = load_both(os.path.join(out_dir, 'config.xml'), 'ascii')
    entries = []
    i = 0
    while reader_get(cat, 'CLASS%d' % i):
        cp = 'CLASS%d' % i
        reader_get(cat, cp + '\\NAME').value
        j = 0
        while reader_get(cat, '%s\\TYPE%d' % (cp, j)):
            tp = '%s\\TYPE%d' % (cp, j)
            if reader_get(cat, tp + '\\NAME') is None:
                problems.append('%s: no NAME' % tp)
            k = 0
            while reader_get(cat, '%s\\PART%d' % (tp, k)):
                pp = '%s\\PART%d' % (tp, k)
                e = {}
                for key in ('NAME', 'prgClass', 'ChipClass', 'SubClass', 'ZIFNO',
                            'flashsize', 'pagesize', 'XmlName'):
                    n = reader_get(cat, pp + '\\' + key)
                    if n is None or n.children is not None:
                        problems.append('%s: %s missing' % (pp, key))
                        continue
                    e[key] = n.value
                    if key not in ('NAME', 'XmlName'):
                        try:
                            e[key] = plain_decimal(n.value)
                        except ValueError:
                            problems.append('%s\\%s: not plain decimal: %r' % (pp, key, n.value))
                entries.append(e)
                k += 1
            j += 1
        i += 1
    if i != 3:
        problems.append('%d classes' % i)
    if len(entries) > MAX_PARTS:
        problems.append('%d parts' % len(entries))
    names = [e.get('NAME') for e in entries]
    if len(set(n.lower() for n in names)) != len(names):
        problems.append('part names not unique')
    listed = set()
    for e in entries:
        if e.get('pagesize', 0) > U16:
            problems.append('%s: pagesize' % e['NAME'])
        if e.get('flashsize', 0) > MAX_FLASH:
            problems.append('%s: flashsize' % e['NAME'])
        if e.get('ZIFNO') not in (0, 1, 2, 3, 4, 5, 6):
            problems.append('%s: ZIFNO' % e['NAME'])
        if e.get('prgClass') not in (0, 1, 2):
            problems.append('%s: prgClass' % e['NAME'])
        listed.add(e['XmlName'])
        for lang, enc in (('eng', 'ascii'), ('chn', 'utf-8')):
            path = os.path.join(out_dir, lang, e['XmlName'])
            if not os.path.exists(path):
                problems.append('%s missing' % path)
                continue
            try:
                doc = load_both(path, enc)
                problems += check_part(doc, e, lang)
            except (GenError, ET.ParseError, UnicodeDecodeError) as ex:
                problems.append('%s: %s' % (path, ex))
    for lang in ('eng', 'chn'):
        for fn in os.listdir(os.path.join(out_dir, lang)):
            if fn not in listed:
                problems.append('%s/%s is not in the catalogue' % (lang, fn))

    by_name = {e['NAME']: e for e in entries}
    problems += check_facts(out_dir, by_name)
    return problems, len(entries)


def check_part(doc, entry, lang):
    problems = []
    name = entry['NAME']

    def get(path):
        n = reader_get(doc, 'AVRPART\\' + path)
        return None if n is None else n

    def val(path, conv):
        n = get(path)
        if n is None:
            return None
        if n.children is not None:
            problems.append('%s %s: %s is an element' % (lang, name, path))
            return None
        try:
            return conv(n.value)
        except ValueError:
            problems.append('%s %s: %s = %r' % (lang, name, path, n.value))
            return None

    chinese = get('CHINESE') is not None
    if chinese != (lang == 'chn'):
        problems.append('%s %s: CHINESE subtree %s' % (lang, name, 'present' if chinese else 'missing'))
    fuse_count = 0
    navs = 0
    for tag in ('EXTENDED', 'HIGH', 'LOW'):
        if get('FUSE\\' + tag) is None:
            continue
        fuse_count += 1
        bases = ['FUSE\\' + tag] + (['CHINESE\\FUSE\\' + tag] if chinese else [])
        for base in bases:
            n = val(base + '\\NMB_TEXT', plain_decimal)
            if n is None:
                problems.append('%s %s: %s\\NMB_TEXT missing' % (lang, name, base))
                continue
            for t in range(1, n + 1):
                for leaf, conv in (('MASK', strict_int), ('VALUE', strict_int), ('TEXT', str)):
                    v = val('%s\\TEXT%d\\%s' % (base, t, leaf), conv)
                    if v is None:
                        problems.append('%s %s: %s\\TEXT%d\\%s missing' % (lang, name, base, t, leaf))
                    elif conv is strict_int and not 0 <= v <= 0xFF:
                        problems.append('%s %s: %s\\TEXT%d\\%s out of range' % (lang, name, base, t, leaf))
            if get('%s\\TEXT%d' % (base, n + 1)) is not None:
                problems.append('%s %s: %s has more TEXT than NMB_TEXT' % (lang, name, base))
            if base == bases[-1]:
                navs += n
        for b in range(8):
            v = val('FUSE\\%s\\FUSE%d\\DEFAULT' % (tag, b), plain_decimal)
            if v not in (None, 0, 1):
                problems.append('%s %s: DEFAULT %d' % (lang, name, v))
    if get('LOCKBIT') is not None and get('LOCKBIT\\NMB_TEXT') is not None:
        base = 'CHINESE\\LOCKBIT' if chinese else 'LOCKBIT'
        n = val(base + '\\NMB_TEXT', plain_decimal) or 0
        for t in range(1, n + 1):
            for leaf, conv in (('MASK', strict_int), ('VALUE', strict_int), ('TEXT', str)):
                if val('%s\\TEXT%d\\%s' % (base, t, leaf), conv) is None:
                    problems.append('%s %s: %s\\TEXT%d\\%s missing' % (lang, name, base, t, leaf))
        navs += n
    if navs > MAX_NAV:
        problems.append('%s %s: %d navigation entries' % (lang, name, navs))
    for i in range(3):
        if val('ADMIN\\SIGNATURE\\ADDR%03d' % i, strict_int) is None:
            problems.append('%s %s: signature byte %d' % (lang, name, i))
    for key in ('WD_Flash', 'WD_EEPROM', 'WD_FUSE', 'WD_LOCK', 'WD_RESET', 'WD_ERASE',
                'EEPROM', 'EepromPageSize', 'LockRPos', 'LockWPos', 'FuseRPos', 'FuseWPos'):
        v = val('PROGRAMMING\\' + key, plain_decimal)
        if v is not None and v > U16:
            problems.append('%s %s: %s = %d' % (lang, name, key, v))
        if key in ('LockRPos', 'LockWPos', 'FuseRPos', 'FuseWPos') and v is not None and v > 3:
            problems.append('%s %s: %s = %d' % (lang, name, key, v))
    for key in ('WD_ERASE', 'PROG_FLASH'):
        if get('PROGRAMMING\\' + key) is None:
            problems.append('%s %s: %s missing' % (lang, name, key))
    ee = val('PROGRAMMING\\EEPROM', plain_decimal)
    if ee is not None and ee > MAX_EEPROM:
        problems.append('%s %s: EEPROM %d' % (lang, name, ee))
    for key in ('LockRCMD', 'LockWCMD', 'FuseRCMD0', 'FuseWCMD0'):
        v = val('PROGRAMMING\\' + key, strict_int)
        if v is not None and not 0 <= v <= 0xFFFFFFFF:
            problems.append('%s %s: %s' % (lang, name, key))
    if fuse_count and fuse_count < 2 and entry['prgClass'] != 2:
        for key in ('FuseRPos', 'FuseRCMD0', 'FuseWPos', 'FuseWCMD0'):
            if get('PROGRAMMING\\' + key) is None:
                problems.append('%s %s: %s missing' % (lang, name, key))
    mask = get('PROGRAMMING\\ISPInterface\\FuseProgMask')
    if mask is not None:
        items = mask.value.strip().split(',')
        if not 1 <= len(items) <= 3:
            problems.append('%s %s: FuseProgMask items' % (lang, name))
        for it in items:
            try:
                strict_int(it)
            except ValueError:
                problems.append('%s %s: FuseProgMask %r' % (lang, name, it))
    osc = get('PROGRAMMING\\OscCal')
    if osc is not None:
        ents = [c for c in osc.children if c.name == 'OCEntry']
        for i, c in enumerate(ents):
            idx, _, label = c.value.strip().partition(',')
            if strict_int(idx) != i or not label:
                problems.append('%s %s: OCEntry %r' % (lang, name, c.value))
        if len(ents) > 4:
            problems.append('%s %s: %d OCEntry' % (lang, name, len(ents)))
    return problems


def check_facts(out_dir, by_name):
    problems = []

    def want(cond, text):
        if not cond:
            problems.append('fact: ' + text)

    e = by_name.get('ATmega328P')
    want(e is not None, 'ATmega328P listed')
    if e is None:
        return problems
    want(e['flashsize'] == 32768 and e['pagesize'] == 128, 'ATmega328P 32768 bytes in 128-byte pages')
    want(e['ChipClass'] == 0 and e['ZIFNO'] == 5, 'ATmega328P AVR class in the 28-pin placement')
    for lang, enc in (('eng', 'ascii'), ('chn', 'utf-8')):
        with open(os.path.join(out_dir, lang, e['XmlName']), encoding=enc) as f:
            doc = ET.fromstring(f.read())
        sig = [strict_int(doc.findtext('ADMIN/SIGNATURE/ADDR%03d' % i)) for i in range(3)]
        want(sig == [0x1E, 0x95, 0x0F], '%s ATmega328P signature 1E 95 0F, got %r' % (lang, sig))
        want(doc.findtext('PROGRAMMING/EEPROM') == '1024', '%s ATmega328P 1024 bytes EEPROM' % lang)
        defaults = []
        for tag in ('LOW', 'HIGH', 'EXTENDED'):
            fb = doc.find('FUSE/' + tag)
            want(fb is not None, '%s ATmega328P fuse byte %s' % (lang, tag))
            if fb is None:
                continue
            v = 0
            for b in range(8):
                d = fb.findtext('FUSE%d/DEFAULT' % b)
                v |= (int(d) if d is not None else 1) << b
            defaults.append(v & 0xFF)
        want(defaults == [0x62, 0xD9, 0xFF],
             '%s ATmega328P fuse defaults 62 D9 FF, got %s' % (lang, ' '.join('%02X' % d for d in defaults)))
    for name, sig in (('AT89S51', [0x1E, 0x51, 0x06]), ('AT89S52', [0x1E, 0x52, 0x06]),
                      ('AT89S8253', [0x1E, 0x73, 0x01]), ('W25Q64', [0xEF, 0x40, 0x17])):
        e = by_name.get(name)
        want(e is not None, '%s listed' % name)
        if e is None:
            continue
        with open(os.path.join(out_dir, 'eng', e['XmlName']), encoding='ascii') as f:
            doc = ET.fromstring(f.read())
        got = [strict_int(doc.findtext('ADMIN/SIGNATURE/ADDR%03d' % i)) for i in range(3)]
        want(got == sig, '%s signature %r' % (name, got))
    return problems


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    ap.add_argument('--conf', default=DEFAULT_CONF, help='avrdude configuration file')
    ap.add_argument('--include', default=DEFAULT_INC, help='avr-libc avr/ include folder')
    ap.add_argument('--out', default=DEFAULT_OUT, help='output folder (data/)')
    ap.add_argument('--check', action='store_true', help='verify the output folder and stop')
    ap.add_argument('-v', '--verbose', action='store_true', help='print the generation report')
    args = ap.parse_args(argv)
    try:
        if args.check:
            problems, n = check(args.out)
            for p in problems:
                print(p)
            print('%d parts checked, %d problems' % (n, len(problems)))
            return 1 if problems else 0
        report = generate(args.conf, args.include, args.out)
        for line in report if args.verbose else report[-1:]:
            print(line)
        return 0
    except (GenError, OSError) as ex:
        print('error: %s' % ex, file=sys.stderr)
        return 2


if __name__ == '__main__':
    sys.exit(main())

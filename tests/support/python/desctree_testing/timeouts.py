"""How long the tests wait for the program, in seconds. Each limit is what a run needs at
normal speed with room to spare, times one factor for the builds and launchers that run the
program slower: valgrind, qemu-i386 under Wine's 32-bit loader, coverage counters. CTest sets
the factor in DESCTREE_TEST_TIMEOUT_FACTOR (cmake/testing.cmake), and each test's CTest
TIMEOUT by the same factor. A run that outlasts its limit is a fault, not a slow machine."""

import os

FACTOR_VARIABLE = "DESCTREE_TEST_TIMEOUT_FACTOR"


def _factor() -> float:
    text = os.environ.get(FACTOR_VARIABLE, "1")
    try:
        factor = float(text)
    except ValueError:
        factor = 0.0
    if factor < 1:
        raise ValueError(f"{FACTOR_VARIABLE}={text!r}: a number of 1 or more")
    return factor


FACTOR = _factor()


def scaled(seconds: float) -> float:
    return seconds * FACTOR


RUN = scaled(60)  # one run of the program
WAIT = scaled(10)  # for what must come: output, a state of the process or its terminal
HOLD = scaled(30)  # for the Windows helper program to open the file that it holds
CONSOLE_RUN = scaled(30)  # a run on Wine's console, which Wine starts first
LONG_LINE_RUN = scaled(60)  # a run that reads up to 2 GiB of a long line before memory runs out
LONG_LINE_RUN_IN_LANGUAGE = scaled(120)  # the same, in another language, 1 to 2 GiB
# A unit-test program or the sample run on an emulated processor (tests/cpu_models), all
# under qemu, most under Wine too.
EMULATED_RUN = scaled(600)

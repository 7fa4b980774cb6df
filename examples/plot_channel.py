#!/usr/bin/env python3
"""Reads both channels through the scope link library and plots them in volts
against time, or with --csv prints them. Where the stand-in library fails (it
cannot read the device that QUORVAL_DEVICE names, say), it ends this program
with its message on stderr and exit status 1, as for a C client."""
import argparse, ctypes, signal, sys
from pathlib import Path

import numpy as np

parser = argparse.ArgumentParser(description="Plots both channels of the scope in volts against time.")
parser.add_argument("--library", metavar="PATH", help="the link library, if not found by itself")
output = parser.add_mutually_exclusive_group()
output.add_argument("--save", metavar="FILE.png", help="write the plot to a file instead of showing it")
output.add_argument("--csv", action="store_true", help="print channel,time_s,volts lines, no plot")
args = parser.parse_args()

# With no display, matplotlib falls back to a backend that draws into memory,
# and plt.show() would then show nothing and return at once: say so first.
if not args.save and not args.csv:
    import matplotlib.pyplot as plt

    if plt.get_backend().lower() in ("agg", "cairo", "pdf", "pgf", "ps", "svg", "template"):
        print("plot_channel.py: no display to show the plot on; write it with --save FILE.png, "
              "or print it with --csv", file=sys.stderr)
        sys.exit(2)

here = Path(__file__).resolve().parent
if args.library:
    path = args.library
elif sys.platform == "win32":
    path = str(here / "Quorval.dll")
else:  # the build beside this folder, then the installed demo's private folder
    folders = [here.parent / "build/bin", Path("/usr/local/lib/quorval-demo"), Path("/usr/lib/quorval-demo")]
    path = next((str(f / "libQuorval.so") for f in folders if (f / "libQuorval.so").exists()), "libQuorval.so")
# The 32-bit Quorval.dll's exports are __stdcall: each removes its argument
# from the stack. CDLL would call them as cdecl, where the caller removes it
# as well, and leave the stack 4 bytes off after each read.
load = ctypes.WinDLL if sys.platform == "win32" else ctypes.CDLL
try:
    quorval = load(path)
except OSError as failure:
    sys.exit(f"plot_channel.py: cannot load the link library: {failure}")

Record = ctypes.c_int32 * 5001  # rate (Hz), full scale (mV), ground (counts), 4998 samples (counts)
quorval.DataReady.restype = ctypes.c_ubyte  # one byte: only it counts
quorval.DataReady.argtypes = []
for read in (quorval.ReadCh1, quorval.ReadCh2):
    read.restype = None
    read.argtypes = [ctypes.POINTER(ctypes.c_int32)]

# A device's capture may be shorter than 4998 samples, and a read leaves the
# slots beyond it as they were: marked beforehand, they are left out.
UNWRITTEN = -(2**31)
print("Data ready:", "yes" if quorval.DataReady() != 0 else "no", file=sys.stderr)
channels = {}
for channel, read in ((1, quorval.ReadCh1), (2, quorval.ReadCh2)):
    record = Record(*[UNWRITTEN] * 5001)
    read(record)
    rate, full_scale, ground = record[0], record[1], record[2]
    if rate <= 0:
        sys.exit(f"plot_channel.py: CH{channel} gives no sample rate ({rate} Hz), so its samples have no time")
    end = len(record)
    while end > 3 and record[end - 1] == UNWRITTEN:
        end -= 1
    counts = np.array(record[3:end], dtype=float)
    volts = (counts - ground) * full_scale / 255 / 1000
    channels[channel] = (np.arange(len(counts)) / rate, volts)

if args.csv:
    # Into a pipe that closes early (| head), end quietly as other tools do,
    # not with a traceback. Python ignores SIGPIPE; the reads are done by now.
    if hasattr(signal, "SIGPIPE"):
        signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    print("channel,time_s,volts")
    for channel, (times, volts) in channels.items():
        for time, volt in zip(times, volts):
            print(f"{channel},{np.format_float_positional(time, trim='-')},{volt:.4f}")
    sys.exit()

import matplotlib.pyplot as plt

figure, axes = plt.subplots(figsize=(9, 4.5))
for channel, (times, volts) in channels.items():
    axes.plot(times * 1000, volts, linewidth=0.8, label=f"CH{channel}")
axes.set(xlabel="Time (ms)", ylabel="Voltage (V)", title="Both channels, read through the link library")
axes.grid(True)
axes.legend(loc="upper right")
if args.save:
    figure.savefig(args.save, dpi=100)
else:
    plt.show()

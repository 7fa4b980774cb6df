"""The Python client (examples/plot_channel.py), run headless:
- against the simulated scope, its CSV in volts matches the documented
  waveforms: times k / SampleRate, volts whole steps of the converter, the
  peaks within the noise and a step of the documented amplitude, the mean at
  0 V, the frequency from rising zero crossings within 1 %, CH2 on its
  square's two levels about half the time each; its plot is written as a
  PNG, with both channels' colours drawn;
- against the fixed test double, which writes 21 samples and extreme
  settings: exactly those samples, each converted exactly;
- where the library fails, the library's message and exit status 1, nothing
  on stdout, as for the C example; a library whose reads write nothing, so
  no sample rate, and one that cannot be loaded: one line each;
- DataReady's answer read from its low byte only, under a library that
  leaves garbage above it: "Data ready: no" from 0xABCDEF00;
- with the sigrok module, against libsigrok's demo device: 4998 samples a
  channel, CH1 only the counts 0 and 255, CH2's 10 kHz;
- with no display and neither --save nor --csv, one line naming both and
  exit status 2, not a plot shown nowhere; --csv into a pipe closed after two
  lines (| head -2), ended by SIGPIPE as other tools are, no traceback;
- the guide's copy of the ctypes declarations is the script's.
Usage: plot_channel_test.py SCRIPT LIBRARY FIXED_LIBRARY WIDE_ANSWER_LIBRARY GUIDE PNG [SIGROK_MODULE]"""
import os, re, shutil, signal, subprocess, sys, tempfile

import matplotlib.image
import numpy as np

script, library, fixed_library, wide_answer_library, guide, png = sys.argv[1:7]
module = sys.argv[7] if len(sys.argv) > 7 else None
failures = []


def check(condition, what):
    if not condition:
        print("FAIL:", what)
        failures.append(what)


# matplotlib's own cache, kept out of the user's home.
matplotlib_folder = tempfile.TemporaryDirectory()


def run(*arguments, device=None, library=library):
    environment = dict(os.environ, MPLBACKEND="Agg", MPLCONFIGDIR=matplotlib_folder.name)
    environment.pop("QUORVAL_DEVICE", None)
    if device:
        environment["QUORVAL_DEVICE"] = device
    return subprocess.run([sys.executable, script, "--library", library, *arguments], env=environment,
                          capture_output=True, text=True, timeout=60)


def read_csv(who, **how):
    """{channel: (times, volts)} from the script's --csv output."""
    result = run("--csv", **how)
    lines = result.stdout.splitlines()
    check(result.returncode == 0, f"{who}: exit status {result.returncode}: {result.stderr}")
    check(lines[:1] == ["channel,time_s,volts"], f"{who}: the header: {lines[:1]}")
    rows = np.array([[float(field) for field in line.split(",")] for line in lines[1:]]).reshape(-1, 3)
    check(list(np.unique(rows[:, 0])) == [1, 2], f"{who}: channels {np.unique(rows[:, 0])}")
    return result, {channel: (rows[rows[:, 0] == channel, 1], rows[rows[:, 0] == channel, 2]) for channel in (1, 2)}


def rising_crossings(times, volts, hysteresis):
    """The times where the trace rises through 0 V, once below -hysteresis."""
    crossings, armed = [], False
    for time, volt in zip(times, volts):
        if volt < -hysteresis:
            armed = True
        elif armed and volt >= 0:
            crossings.append(time)
            armed = False
    return crossings


def frequency(times, volts, hysteresis):
    crossings = rising_crossings(times, volts, hysteresis)
    return (len(crossings) - 1) / (crossings[-1] - crossings[0]) if len(crossings) > 2 else 0


def check_channel(who, times, volts, samples, rate, step, peak_counts, hertz):
    """A trace of samples at rate, its volts whole steps of the converter, its
    peaks within the noise (2 counts) and one step of peak_counts about 0 V,
    its mean within a step of 0 V, its frequency within 1 % of hertz."""
    check(len(volts) == samples, f"{who}: {len(volts)} samples, not {samples}")
    check(np.allclose(times, np.arange(len(times)) / rate, rtol=1e-9, atol=0), f"{who}: times not k / {rate}")
    check(np.all(np.abs(volts / step - np.round(volts / step)) < 0.01), f"{who}: volts not whole steps of {step} V")
    high, low = volts.max() / step, -volts.min() / step
    check(peak_counts - 3 <= min(high, low) and max(high, low) <= peak_counts + 2,
          f"{who}: peaks {volts.min()} and {volts.max()} V, not ±{peak_counts} steps of {step} V")
    check(abs(volts.mean()) < step, f"{who}: mean {volts.mean()} V, not 0 V")
    found = frequency(times, volts, 5 * step)
    check(abs(found - hertz) < hertz / 100, f"{who}: {found} Hz from zero crossings, not {hertz} Hz")


# The simulated scope: CH1 a 1 kHz sine of ±80 counts, 5000 mV full scale, at
# 100 kHz; CH2 a 250 Hz square wave of ±50 counts, 2000 mV, at 50 kHz.
result, channels = read_csv("simulated scope")
check(result.stderr in ("Data ready: yes\n", "Data ready: no\n"), f"stderr: {result.stderr}")
step1, step2 = 5000 / 255 / 1000, 2000 / 255 / 1000
check_channel("simulated CH1", *channels[1], 4998, 100000, step1, 80, 1000)
check_channel("simulated CH2", *channels[2], 4998, 50000, step2, 50, 250)
levels = channels[2][1] / step2
check(np.all(np.abs(np.abs(levels) - 50) <= 2), "simulated CH2: a sample off the square's two levels")
check(abs(np.mean(levels > 0) - 0.5) < 0.05, f"simulated CH2: {np.mean(levels > 0):.0%} of the samples high")

# The plot: written, a PNG, and both channels drawn in matplotlib's first two
# line colours over many pixels.
if os.path.exists(png):
    os.remove(png)
result = run("--save", png)
check(result.returncode == 0 and os.path.exists(png), f"no plot written: {result.stderr}")
if os.path.exists(png):
    with open(png, "rb") as file:
        check(file.read(8) == b"\x89PNG\r\n\x1a\n", "the plot is not a PNG")
    pixels = (matplotlib.image.imread(png)[:, :, :3] * 255).round()
    for name, colour in (("CH1", (0x1F, 0x77, 0xB4)), ("CH2", (0xFF, 0x7F, 0x0E))):
        drawn = np.all(np.abs(pixels - colour) < 40, axis=2).sum()
        check(drawn > 1000, f"the plot: {drawn} pixels of {name}'s colour")

# No display: matplotlib, left to choose, falls back to a backend that shows
# nothing; the script says so instead, before it reads.
headless = {key: value for key, value in os.environ.items() if key not in ("DISPLAY", "WAYLAND_DISPLAY", "MPLBACKEND")}
headless["MPLCONFIGDIR"] = matplotlib_folder.name
result = subprocess.run([sys.executable, script, "--library", library], env=headless, capture_output=True, text=True,
                        timeout=60)
check((result.returncode, result.stdout) == (2, "") and len(result.stderr.splitlines()) == 1
      and "--save" in result.stderr and "--csv" in result.stderr,
      f"no display: {result.returncode}, {result.stdout!r}, {result.stderr!r}")

# --csv | head -2: the reader closes the pipe after two lines.
with subprocess.Popen([sys.executable, script, "--library", library, "--csv"], env=headless, stdout=subprocess.PIPE,
                      stderr=subprocess.PIPE, text=True) as process:
    lines = [process.stdout.readline() for _ in range(2)]
    process.stdout.close()
    errors = process.stderr.read()
    status = process.wait(timeout=60)
check(lines[0] == "channel,time_s,volts\n" and lines[1].startswith("1,0,") and status == -signal.SIGPIPE
      and errors in ("Data ready: yes\n", "Data ready: no\n"), f"--csv into a closed pipe: {lines}, {status}, {errors!r}")

# The fixed double: CH1 100 kHz, 5000 mV, ground 128, samples 128 + 3i;
# CH2 rate 2^31 - 1, full scale -2^31 mV, ground -5, samples -i; 21 samples
# each, the slots beyond left unwritten.
result, channels = read_csv("fixed double", library=fixed_library)
check(result.stderr == "Data ready: no\n", f"fixed double: stderr: {result.stderr}")
i = np.arange(21)
for channel, rate, full_scale, ground, counts in ((1, 100000, 5000, 128, 128 + 3 * i),
                                                  (2, 2**31 - 1, -(2**31), -5, -i)):
    times, volts = channels[channel]
    expected = (counts - ground) * full_scale / 255 / 1000
    check(len(volts) == 21 and np.allclose(volts, expected, rtol=0, atol=5e-5)
          and np.allclose(times, i / rate, rtol=1e-9, atol=0), f"fixed double CH{channel}: {times} {volts}")

# Failures: the library alone, without the sigrok module that
# QUORVAL_DEVICE=demo needs, ends the script with its own message; a library
# that is not there gives one line.
with tempfile.TemporaryDirectory() as folder:
    alone = shutil.copy(library, folder)
    result = run("--csv", device="demo", library=alone)
    message = (f"Quorval: QUORVAL_DEVICE=demo asks for a device through libsigrok, but this build has no sigrok "
               f"module ({folder}/libquorval-sigrok.so). Install libsigrok-dev and build again (scripts/run does "
               f"both), or unset QUORVAL_DEVICE for the simulated scope.\n")
    check((result.returncode, result.stdout, result.stderr) == (1, "", message),
          f"where the library fails: {result.returncode}, {result.stdout!r}, {result.stderr!r}")
    # That library's DataReady leaves 0xABCDEF00 in the whole register, set
    # before the script runs in the same process: only the low byte, 0, counts.
    setup = ("import ctypes, runpy, sys; ctypes.CDLL(sys.argv[3])._ZN10WideAnswer11SetRegisterEj(0xABCDEF00); "
             "sys.argv = sys.argv[1:]; runpy.run_path(sys.argv[0], run_name='__main__')")
    result = subprocess.run([sys.executable, "-c", setup, script, "--library", wide_answer_library, "--csv"],
                            capture_output=True, text=True, timeout=60)
    check((result.returncode, result.stdout, result.stderr) == (1, "", "Data ready: no\nplot_channel.py: CH1 gives no "
          "sample rate (-2147483648 Hz), so its samples have no time\n"),
          f"a library that writes nothing: {result.returncode}, {result.stdout!r}, {result.stderr!r}")
    result = run("--csv", library=f"{folder}/missing/libQuorval.so")
    check(result.returncode == 1 and result.stdout == "" and re.fullmatch(
        r"plot_channel\.py: cannot load the link library: .*missing/libQuorval\.so: cannot open shared object file: "
        r"No such file or directory\n", result.stderr), f"a missing library: {result.returncode}, {result.stderr!r}")

# libsigrok's demo device: CH1 a square of counts 0 and 255, CH2 a sine of
# 20 samples a period about 127.5 counts, 20000 mV full scale, ground 128, at
# 200 kHz.
if module:
    with tempfile.TemporaryDirectory() as folder:
        shutil.copy(module, folder)
        shutil.copy(os.path.join(os.path.dirname(module), "quorval-sigrok-helper"), folder)
        result, channels = read_csv("demo device", device="demo", library=shutil.copy(library, folder))
        step = 20000 / 255 / 1000
        times, volts = channels[1]
        check(len(volts) == 4998 and np.allclose(times, np.arange(4998) / 200000, rtol=1e-9, atol=0),
              f"demo CH1: {len(volts)} samples")
        check(set(np.round(volts / step).astype(int)) == {-128, 127}, f"demo CH1: not counts 0 and 255 only")
        times, volts = channels[2]
        check(len(volts) == 4998, f"demo CH2: {len(volts)} samples")
        check(np.all(np.abs(volts) <= 128 * step + 5e-5) and volts.max() > 126 * step and volts.min() < -126 * step,
              f"demo CH2: peaks {volts.min()} and {volts.max()} V")
        found = frequency(times, volts, 5 * step)
        check(abs(found - 10000) < 100, f"demo CH2: {found} Hz from zero crossings, not 10 kHz")

# The guide's copy of the declarations.
with open(guide) as file:
    copy = re.search(r"^## Calling it from Python$.*?^```python\n(.*?)^```$", file.read(), re.M | re.S)
with open(script) as file:
    check(copy and copy.group(1) in file.read(), f"the guide's Python declarations are not a part of {script}")

print(f"{len(failures)} checks failed" if failures else "All checks passed.")
sys.exit(1 if failures else 0)

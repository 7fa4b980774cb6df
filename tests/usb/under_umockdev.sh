#!/bin/sh
# Runs a test program under umockdev's preload library, as umockdev-wrapper
# does, which serves the program the testbed's /sys and /dev/bus/usb. A
# program built with a shared AddressSanitizer runtime needs that runtime
# first in LD_PRELOAD.
# Usage: under_umockdev.sh PROGRAM [ARGUMENT...]
asan=$(ldd "$1" | awk '/libasan\.so/ { print $3 }')
LD_PRELOAD="${asan:+$asan:}libumockdev-preload.so.0${LD_PRELOAD:+:$LD_PRELOAD}" exec "$@"

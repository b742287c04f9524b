#!/bin/sh
# Runs a Windows program under wine64, quietly, in a prefix of its own that the first
# caller creates while later callers wait: CTest runs many at once.
set -e
export WINEDEBUG=-all
# No debugger for an unhandled exception: with winedbg attached, a program that faults
# exits with status 0 about as often as with its exception's code.
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
# Debian's wine64 package keeps the loader out of PATH.
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
export WINESERVER="${WINESERVER:-$(command -v wineserver || echo /usr/lib/wine/wineserver64)}"
export WINEPREFIX="${WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/zorv-util-time/wine}"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$(dirname "$WINEPREFIX")"
    (
        flock 9
        if [ ! -f "$WINEPREFIX/system.reg" ]; then
            "$wine" wineboot --init >/dev/null 2>&1
            "$WINESERVER" --wait
        fi
    ) 9>"$WINEPREFIX.lock"
fi
# wine 8.0 itself (the Linux process) now and then dies of SIGSEGV on a busy machine, in
# its ntdll.so, where a thread is still leaving as NtTerminateProcess ends the process,
# even for a program that only prints. A Windows program's own fault ends it with its
# exception's code (0xC0000005: status 5), so only the emulator's crash (128 + 11) is
# run again, and said. The same race in a death test's child (each one ends the process
# it runs in) now and then prints "wine client error:...: sendmsg: Socket operation on
# non-socket" as it ends (in 41 of 240 runs of the death tests under load here); a child
# that never ends, the likely end of the one death test seen to hang, leaves its parent
# waiting for ever. So the mingw test preset gives each test 150 s and runs one that
# timed out once more, while a test that fails is not run again. Any other status is
# the program's, and said.
# Without address-space randomization: with it, a mapping of the Linux process now and
# then lands where wine puts the Windows shared user data, and wine ends at once with
# status 1, saying why ("failed to map the shared user data: c0000018") only on a debug
# channel that WINEDEBUG silences: in 3 of 5000 runs of one program here, and in none of
# 8000 run with setarch -R.
fixed=""
if setarch "$(uname -m)" -R true 2>/dev/null; then
    fixed="setarch $(uname -m) -R"
fi
attempt=1
while :; do
    status=0
    $fixed "$wine" "$@" || status=$?
    if [ "$status" -ne 139 ] || [ "$attempt" -ge 3 ]; then
        [ "$status" -eq 0 ] || echo "wine.sh: $1 exited with status $status" >&2
        exit "$status"
    fi
    echo "wine.sh: wine itself died of SIGSEGV; running the program again" >&2
    attempt=$((attempt + 1))
done

#!/usr/bin/env bash
# Prepares the Wine prefix named by WINEPREFIX on first use, then runs the
# given program under Wine with a working, headless DirectSound.
#
# usage: WINEPREFIX=DIR run-headless.sh PROGRAM.exe [ARG...]
#
# Prefix: made once per folder, under a lock, so that concurrent runs (ctest
# -j) wait for the first one instead of making it twice. Each run then gets
# a Wine machine of its own: a thin copy of the prefix (its registry copied,
# its drive C: shared) with its own Wine server, so that one program never
# sees another's windows or registry changes (a host looking for its main
# window by class must find its own). QUAV_WINE_SHARED=1 runs in the prefix
# itself instead, with one server for every run.
#
# Sound: Wine's ALSA driver plays into an ALSA device of type "file" over the
# "null" device, set up in an .asoundrc of a private HOME that only Wine runs
# see. ALSA reads a configuration of the run's own (ALSA_CONFIG_PATH): the
# machine's alsa.conf without the lines that load the machine's own
# configuration (its conf.d folders and asound.conf), so that what a sound
# server's plugins put there (a default device through PulseAudio, which
# Wine's 32-bit ALSA may not even be able to load) never reaches Wine, and
# the .asoundrc's devices are all it sees (XDG_CONFIG_HOME is the private
# HOME's too). The file device writes into a pipe that paced-sound-sink.py
# empties at the device's own sample rate, the way a sound card would, so
# that sounds take as long as they would on a real machine (the null device
# alone takes them at any speed). The samples are dropped, unless
# QUAV_WINE_CAPTURE=FILE.wav asks for them: FILE.wav then receives what was
# played, from the first sample the program produced on, and a program that
# played nothing fails.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

: "${WINEPREFIX:?names the Wine prefix to use}"
prefix=${WINEPREFIX%/}
# Bump when the prefix's set-up changes, so that old prefixes are made anew.
stamp=$prefix/.quav-ready-v3
home=$prefix/quav-home

# The machine's alsa.conf defines the devices and defaults that every
# configuration builds on; the copy leaves out each line of its first hook
# that loads a file or folder of the machine's, and keeps the one that loads
# ~/.asoundrc. A layout this cannot sort out is said, not guessed at.
system_alsa_conf=/usr/share/alsa/alsa.conf
write_alsa_config() { # DEST
  if [[ ! -r $system_alsa_conf ]]; then
    echo "run-headless: $system_alsa_conf cannot be read; install libasound2-data" >&2
    return 1
  fi
  grep -Ev '^[[:space:]]*"[^"]*(/conf\.d|asound\.conf[^"]*)"[[:space:]]*$' \
    "$system_alsa_conf" >"$1"
  if grep -Eq '/conf\.d"|/asound\.conf' "$1" || ! grep -Fq '"~/.asoundrc"' "$1"; then
    echo "run-headless: $system_alsa_conf is laid out in a way these scripts do not know; they" \
      "cannot make Wine's sound independent of the machine's ALSA configuration" >&2
    return 1
  fi
}

create_prefix() {
  # Remake only a prefix of ours (an older one, or one whose creation was cut
  # short); never touch someone's own.
  if [[ -d $prefix ]]; then
    if compgen -G "$prefix/.quav-*" >/dev/null; then
      rm -rf "$prefix"
    elif [[ -n $(ls -A "$prefix") ]]; then
      echo "run-headless: $prefix is a Wine prefix these scripts did not make; remove it or choose another WINEPREFIX" >&2
      return 1
    fi
  fi
  mkdir -p "$home"
  touch "$prefix/.quav-creating"
  # The default device: a file device whose samples go to the file that
  # QUAV_ALSA_FILE names, or to /dev/null, and from there to the null device.
  # The plug converts Wine's mix format to 16-bit integers, which a WAV
  # header can describe.
  cat >"$home/.asoundrc" <<'EOF'
pcm.quav_file {
  type file
  slave.pcm "null"
  file {
    @func getenv
    vars [ QUAV_ALSA_FILE ]
    default "/dev/null"
  }
  format "wav"
}
pcm.!default {
  type plug
  slave { pcm "quav_file" format S16_LE }
}
EOF
  local log=$prefix.log
  if ! HOME=$home wineboot -i >"$log" 2>&1; then
    echo "run-headless: could not create the Wine prefix $prefix (wineboot failed; see $log)" >&2
    return 1
  fi
  # One registry import, run while wineboot's server is still up. Without a
  # display nobody could close a crash dialog: a crashing program would wait
  # for ever instead of printing its backtrace and ending.
  cat >"$home/quav.reg" <<'EOF'
REGEDIT4

[HKEY_CURRENT_USER\Software\Wine\Drivers]
"Graphics"="null"
"Audio"="alsa"

[HKEY_CURRENT_USER\Software\Wine\WineDbg]
"ShowCrashDialog"=dword:00000000
EOF
  # Wine sees the Unix root as drive Z:.
  HOME=$home wine regedit /S "Z:${home//\//\\}\\quav.reg" >>"$log" 2>&1 || true
  wineserver -w || true
  if ! grep -q '^"Audio"="alsa"' "$prefix/user.reg" 2>/dev/null; then
    echo "run-headless: could not set the drivers of the Wine prefix $prefix (see $log)" >&2
    return 1
  fi
  touch "$stamp"
  rm -f "$log" "$prefix/.quav-creating"
}

machine=
sink=
work=
# shellcheck disable=SC2317  # run by the trap
finish() {
  if [[ -n $sink ]]; then
    kill -TERM "$sink" 2>/dev/null || true
  fi
  if [[ -n $work ]]; then
    rm -rf "$work"
  fi
  # The run's server and whatever it still runs go in the background, apart
  # from the caller's output, so the caller need not wait for them.
  # The server names its socket folder (in TMPDIR) in the prefix; it leaves
  # the folder behind.
  if [[ -n $machine ]]; then
    (
      WINEPREFIX=$machine wineserver -k || true
      sockets=$(cat "$machine/wineserver" 2>/dev/null || true)
      if [[ $sockets == wine-?????? ]]; then
        rm -rf "${TMPDIR:-/tmp}/$sockets"
      fi
      rm -rf "$machine"
    ) </dev/null >/dev/null 2>&1 &
  fi
}
trap finish EXIT

# The run's own folder: the sound pipe and the ALSA configuration, which
# the prefix's creation uses too.
work=$(mktemp -d "${TMPDIR:-/tmp}/quav-sound.XXXXXX")
write_alsa_config "$work/alsa.conf"
export ALSA_CONFIG_PATH=$work/alsa.conf XDG_CONFIG_HOME=$home/.config

if [[ ! -f $stamp ]]; then
  mkdir -p "$(dirname "$prefix")"
  exec 9>"$prefix.lock"
  flock 9
  if [[ ! -f $stamp ]]; then
    create_prefix
  fi
  flock -u 9
  exec 9>&-
fi

export HOME=$home

# The system's own Python starts in a fraction of the time a version
# manager's shim takes, and these helpers run once or twice per program.
python=python3
if [[ -x /usr/bin/python3 ]]; then
  python=/usr/bin/python3
fi

# Wine's server and the system processes a program starts outlive it and keep
# the output they inherited: a reader of a pipe (CTest) would wait for them
# after every program. Through a pipe, the relay ends with the program.
run=(wine)
if [[ -p /dev/stdout || -p /dev/stderr ]]; then
  run=("$python" "$here/relay-output.py" wine)
fi

if [[ ${QUAV_WINE_SHARED:-} != 1 ]]; then
  mkdir -p "$prefix.runs"
  # Machines of runs that were killed before they could clear up; no run
  # lasts this long.
  find "$prefix.runs" -mindepth 1 -maxdepth 1 -name 'run.*' -mmin +120 -exec rm -rf {} + 2>/dev/null || true
  machine=$(mktemp -d "$prefix.runs/run.XXXXXX")
  cp -p "$prefix"/*.reg "$prefix/.update-timestamp" "$machine/"
  cp -a "$prefix/dosdevices" "$machine/"
  ln -s "$prefix/drive_c" "$machine/drive_c"
  export WINEPREFIX=$machine
fi

# The sink owns the pipe before Wine can open it, and says so.
mkfifo "$work/pcm"
"$python" "$here/paced-sound-sink.py" "$work/pcm" "$work/ready" ${QUAV_WINE_CAPTURE:+"$QUAV_WINE_CAPTURE"} &
sink=$!
for _ in $(seq 500); do
  [[ -f $work/ready ]] && break
  if ! kill -0 "$sink" 2>/dev/null; then
    echo "run-headless: the sound sink did not start" >&2
    sink=
    exit 1
  fi
  sleep 0.01
done
status=0
QUAV_ALSA_FILE=$work/pcm "${run[@]}" "$@" || status=$?
kill -TERM "$sink" 2>/dev/null || true
sink_status=0
wait "$sink" || sink_status=$?
sink=
if [[ $status -eq 0 && $sink_status -ne 0 ]]; then
  status=$sink_status
fi
exit $status

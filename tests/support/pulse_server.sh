# A private PulseAudio daemon for scripts and benchmarks (POSIX sh; source it). The C++ twin is
# tests/support/pulse_server.h.
#
#   . tests/support/pulse_server.sh
#   pulse_available || exit 77                          # pulseaudio and parec on PATH
#   pulse_start bt_s16:s16le:44100:2 bt_u8:u8:8000:1    # name:format:rate:channels[:map[:args]]
#   paplay some.wav                                     # PULSE_SERVER is exported: this server
#   pulse_capture bt_s16 out.raw                        # parec on bt_s16.monitor -> out.raw
#   ... ; pulse_capture_stop
#   pulse_kill; pulse_restart                           # SIGKILL as a crash; same sinks again
#   pulse_stop                                          # call it from your EXIT trap
#   PULSE_KIND=pipewire pulse_start ...                 # the same sinks on private PipeWire
#
# Sets PULSE_DIR (the private runtime directory, from mktemp -d), PULSE_SERVER
# (unix:$PULSE_DIR/native), PULSE_PID (the daemon), PULSE_PIDS (every process of the server:
# the daemon; or pipewire, wireplumber and pipewire-pulse) and PULSE_CAPTURE_PID (the last tap).
# With PULSE_KIND=pipewire the server is pipewire + wireplumber + pipewire-pulse on their own
# session bus (dbus-daemon), the graph at the first sink's rate; PULSE_PID is pipewire-pulse,
# pulse_restart and pulse_capture are PulseAudio's only, and sinks rewind as PipeWire does. The
# first sink is the default one; sinks never rewind (norewinds=1, unless args, more
# module-null-sink arguments, say otherwise), so a monitor carries each frame once, as it was
# played. A map defaults to the WAVE order for the channel count. Works
# as root (--system=no). Nothing here sets a trap: the caller's EXIT trap calls pulse_stop (and
# an INT/TERM trap that exits, so that the EXIT trap runs).
# PULSE_LOG_LEVEL (0 to 4, debug) sets PulseAudio's log level; the log is $PULSE_DIR/server.log.

pulse_available() {
    if [ "${PULSE_KIND:-pulseaudio}" = pipewire ]; then
        for _p in pipewire wireplumber pipewire-pulse dbus-daemon pactl; do
            command -v "$_p" >/dev/null 2>&1 || return 1
        done
        return 0
    fi
    command -v pulseaudio >/dev/null 2>&1 && command -v parec >/dev/null 2>&1
}

# The WAVE speaker order's first N positions, as PulseAudio names them.
pulse_wave_map() {
    if [ "$1" -eq 1 ]; then
        echo mono
        return
    fi
    set -- "$1" front-left front-right front-center lfe rear-left rear-right \
        front-left-of-center front-right-of-center rear-center side-left side-right top-center \
        top-front-left top-front-center top-front-right top-rear-left top-rear-center \
        top-rear-right
    _n=$1
    shift
    _map=
    _i=0
    while [ "$_i" -lt "$_n" ]; do
        if [ $# -gt 0 ]; then
            _pos=$1
            shift
        else
            _pos=aux$((_i - 18))
        fi
        _map=${_map:+$_map,}$_pos
        _i=$((_i + 1))
    done
    echo "$_map"
}

# The sink's format:rate:channels:map, looked up in the started set.
_pulse_sink_spec() {
    for _s in $PULSE_SINKS; do
        case $_s in "$1":*) echo "${_s#*:}"; return 0 ;; esac
    done
    return 1
}

_pulse_launch() {
    rm -f "$PULSE_DIR/native"
    HOME=$PULSE_DIR XDG_RUNTIME_DIR=$PULSE_DIR XDG_CONFIG_HOME=$PULSE_DIR/config \
        XDG_STATE_HOME=$PULSE_DIR/state DBUS_SESSION_BUS_ADDRESS=disabled: PULSE_SERVER= \
        pulseaudio -n --daemonize=no --system=no --exit-idle-time=-1 --disallow-exit \
        --use-pid-file=no --log-target=stderr ${PULSE_LOG_LEVEL:+--log-level=$PULSE_LOG_LEVEL} \
        -F "$PULSE_DIR/server.pa" \
        </dev/null >>"$PULSE_DIR/server.log" 2>&1 &
    PULSE_PID=$!
    PULSE_PIDS=$PULSE_PID
    _pulse_wait "$PULSE_PID" pulseaudio
}

# Waits for the server to answer pactl (PULSE_SERVER) while process $1 lives; $2 names it.
_pulse_wait() {
    _tries=500
    until pactl info >/dev/null 2>&1; do
        if ! kill -0 "$1" 2>/dev/null || [ "$_tries" -eq 0 ]; then
            echo "$2 did not start:" >&2
            cat "$PULSE_DIR/server.log" >&2
            return 1
        fi
        _tries=$((_tries - 1))
        sleep 0.02
    done
}

# Waits for the socket $1 to be there.
_pulse_wait_socket() {
    _tries=500
    until [ -S "$1" ] || [ "$_tries" -eq 0 ]; do
        _tries=$((_tries - 1))
        sleep 0.02
    done
}

# Starts $1 in PipeWire's private environment; its pid goes on PULSE_PIDS.
_pipewire_spawn() {
    HOME=$PULSE_DIR XDG_RUNTIME_DIR=$PULSE_DIR PIPEWIRE_RUNTIME_DIR=$PULSE_DIR \
        XDG_CONFIG_HOME=$PULSE_DIR/config XDG_STATE_HOME=$PULSE_DIR/state \
        DBUS_SESSION_BUS_ADDRESS=unix:path=$PULSE_DIR/bus PULSE_SERVER= PIPEWIRE_REMOTE= \
        PULSE_RUNTIME_PATH=$PULSE_DIR/pulse DISPLAY= WAYLAND_DISPLAY= \
        "$1" </dev/null >>"$PULSE_DIR/server.log" 2>&1 &
    _pid=$!
    PULSE_PIDS="${PULSE_PIDS:+$PULSE_PIDS }$_pid"
}

_pipewire_start() {
    PULSE_SERVER=unix:$PULSE_DIR/pulse/native
    export PULSE_SERVER
    mkdir -p "$PULSE_DIR/config/pipewire/pipewire.conf.d" "$PULSE_DIR/state"
    # One graph rate, the first sink's, so that nothing is resampled.
    _rate=48000
    for _s in $PULSE_SINKS; do
        _rate=$(echo "$_s" | cut -d: -f3)
        break
    done
    echo "context.properties = { default.clock.rate = $_rate default.clock.allowed-rates = [ $_rate ] }" \
        >"$PULSE_DIR/config/pipewire/pipewire.conf.d/rate.conf"
    dbus-daemon --session --nofork --nopidfile --address="unix:path=$PULSE_DIR/bus" \
        </dev/null >>"$PULSE_DIR/server.log" 2>&1 &
    PULSE_BUS_PID=$!
    _pulse_wait_socket "$PULSE_DIR/bus"
    PULSE_PIDS=
    _pipewire_spawn pipewire
    _pulse_wait_socket "$PULSE_DIR/pipewire-0"
    _pipewire_spawn wireplumber
    _pipewire_spawn pipewire-pulse
    PULSE_PID=$_pid
    _pulse_wait "$PULSE_PID" pipewire-pulse || return 1
    _default=
    for _s in $PULSE_SINKS; do
        IFS=: read -r _name _fmt _rate _ch _map <<EOF
$_s
EOF
        pactl load-module module-null-sink sink_name="$_name" format="$_fmt" rate="$_rate" \
            channels="$_ch" channel_map="$_map" >/dev/null || return 1
        [ -n "$_default" ] || _default=$_name
    done
    [ -n "$_default" ] || return 0
    # The sink shows a moment after its module loads; the session manager then takes it as the
    # default one.
    _tries=500
    until pactl set-default-sink "$_default" 2>/dev/null &&
        pactl info 2>/dev/null | grep -qx "Default Sink: $_default"; do
        if [ "$_tries" -eq 0 ]; then
            echo "wireplumber did not take the default sink:" >&2
            cat "$PULSE_DIR/server.log" >&2
            return 1
        fi
        _tries=$((_tries - 1))
        sleep 0.02
    done
}

# pulse_start name:format:rate:channels[:map] ...
pulse_start() {
    PULSE_DIR=$(mktemp -d "${TMPDIR:-/tmp}/bt-pulse.XXXXXX") || return 1
    if [ "${PULSE_KIND:-pulseaudio}" = pipewire ]; then
        export PULSE_DIR
        PULSE_SINKS=
        for _spec in "$@"; do
            IFS=: read -r _name _fmt _rate _ch _map _args <<EOF
$_spec
EOF
            [ -n "$_map" ] || _map=$(pulse_wave_map "$_ch")
            PULSE_SINKS="$PULSE_SINKS $_name:$_fmt:$_rate:$_ch:$_map"
        done
        _pipewire_start
        return
    fi
    PULSE_SERVER=unix:$PULSE_DIR/native
    export PULSE_SERVER PULSE_DIR
    PULSE_SINKS=
    : >"$PULSE_DIR/server.pa"
    _default=
    for _spec in "$@"; do
        IFS=: read -r _name _fmt _rate _ch _map _args <<EOF
$_spec
EOF
        [ -n "$_map" ] || _map=$(pulse_wave_map "$_ch")
        case $_args in *norewinds=*) ;; *) _args="norewinds=1 $_args" ;; esac
        echo "load-module module-null-sink $_args sink_name=$_name format=$_fmt rate=$_rate channels=$_ch channel_map=$_map" \
            >>"$PULSE_DIR/server.pa"
        PULSE_SINKS="$PULSE_SINKS $_name:$_fmt:$_rate:$_ch:$_map"
        [ -n "$_default" ] || _default=$_name
    done
    [ -z "$_default" ] || echo "set-default-sink $_default" >>"$PULSE_DIR/server.pa"
    echo "load-module module-native-protocol-unix socket=$PULSE_DIR/native auth-anonymous=1" \
        >>"$PULSE_DIR/server.pa"
    _pulse_launch
}

pulse_kill() {
    if [ "${PULSE_KIND:-pulseaudio}" = pipewire ]; then
        for _p in ${PULSE_PIDS:-} ${PULSE_BUS_PID:-}; do
            kill -"${1:-KILL}" "$_p" 2>/dev/null
            wait "$_p" 2>/dev/null
        done
        PULSE_PIDS=
        PULSE_BUS_PID=
        PULSE_PID=
        return 0
    fi
    [ -n "${PULSE_PID:-}" ] || return 0
    kill -"${1:-KILL}" "$PULSE_PID" 2>/dev/null
    wait "$PULSE_PID" 2>/dev/null
    PULSE_PID=
}

pulse_restart() {
    pulse_kill KILL
    _pulse_launch
}

# pulse_capture SINK FILE [LATENCY_MS]: raw, in the sink's own format, in the background.
pulse_capture() {
    _spec=$(_pulse_sink_spec "$1") || { echo "no sink $1" >&2; return 1; }
    IFS=: read -r _fmt _rate _ch _map <<EOF
$_spec
EOF
    parec --device="$1.monitor" --format="$_fmt" --rate="$_rate" --channels="$_ch" \
        --channel-map="$_map" --raw --latency-msec="${3:-10}" >"$2" &
    PULSE_CAPTURE_PID=$!
}

pulse_capture_stop() {
    [ -n "${PULSE_CAPTURE_PID:-}" ] || return 0
    kill "$PULSE_CAPTURE_PID" 2>/dev/null
    wait "$PULSE_CAPTURE_PID" 2>/dev/null
    PULSE_CAPTURE_PID=
}

pulse_stop() {
    pulse_capture_stop
    pulse_kill KILL
    [ -z "${PULSE_DIR:-}" ] || rm -rf "$PULSE_DIR"
    PULSE_DIR=
}

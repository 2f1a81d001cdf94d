#!/usr/bin/env bash
# The installer under Wine, silently (/S) as an administrator's script would run it: the program,
# README, licence and uninstaller under Program Files, the Start-menu entry, "Open with" for
# .wav (the installed program, run as it says, plays a file) and the entry in the installed
# programs; the uninstaller (/S) then removes all of it.
# The zip holds the same three files, its program importing only Windows' own DLLs. Skipped
# (77) without Wine.
#   installer_test.sh SETUP.exe ZIP
set -u
setup=$1
zip=$2
. "$(dirname "$0")/wine_session.sh"
wine_need unzip xdotool xwininfo xprop python3
[ -f "$setup" ] && [ -f "$zip" ] || fail "no package: make windows-package builds it"

# One folder, brevitone-VERSION, with the three files.
top=$(unzip -Z1 "$zip" | head -1)
listing=$(unzip -Z1 "$zip" | sort | tr '\n' ' ')
case $top in brevitone-[0-9]*/) ;; *) fail "the zip's folder is $top" ;; esac
[ "$listing" = "$top ${top}LICENSE.txt ${top}README.txt ${top}brevitone.exe " ] ||
    fail "the zip holds: $listing"

# The program needs nothing but Windows' own DLLs: no C or C++ runtime of the compiler's.
if command -v x86_64-w64-mingw32-objdump >/dev/null 2>&1; then
    unzip -p "$zip" "${top}brevitone.exe" >"$tmp/shipped.exe"
    imports=$(x86_64-w64-mingw32-objdump -p "$tmp/shipped.exe" | sed -n 's/^\s*DLL Name: //p' |
        tr 'A-Z' 'a-z' | sort | tr '\n' ' ')
    [ -n "$imports" ] || fail "no imports read from the program"
    for dll in $imports; do
        case $dll in
            kernel32.dll | user32.dll | gdi32.dll | advapi32.dll | shell32.dll | ole32.dll | \
                comctl32.dll | comdlg32.dll | winmm.dll | dsound.dll | msvcrt.dll) ;;
            *) fail "the program imports $dll (all: $imports)" ;;
        esac
    done
fi

wine_prefix
dir="$WINEPREFIX/drive_c/Program Files/Brevitone"
link="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Brevitone.lnk"
app_key='HKLM\Software\Classes\Applications\brevitone.exe'
with_key='HKLM\Software\Classes\.wav\OpenWithList\brevitone.exe'
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Brevitone'
# reg_value KEY [VALUE]: the value's data (the key's default without VALUE); fails when absent.
reg_value() {
    local out
    if [ $# -gt 1 ]; then
        out=$(wine reg query "$1" /v "$2" 2>/dev/null) || return 1
    else
        out=$(wine reg query "$1" /ve 2>/dev/null) || return 1
    fi
    echo "$out" | tr -d '\r' | sed -n 's/^ *[^ ].*REG_[A-Z_]* *//p' | head -1
}

wine "$setup" /S >"$tmp/install.log" 2>&1 || { cat "$tmp/install.log"; fail "the installer failed"; }
wineserver -w
for f in brevitone.exe README.txt LICENSE.txt uninstall.exe; do
    [ -f "$dir/$f" ] || fail "not installed: $f"
done
cmp -s "$dir/brevitone.exe" <(unzip -p "$zip" "${top}brevitone.exe") ||
    fail "the installed program is not the zip's"
[ -f "$link" ] || fail "no Start-menu entry"
command=$(reg_value "$app_key\\shell\\open\\command") || fail "no Open with command"
[ "$command" = '"C:\Program Files\Brevitone\brevitone.exe" "%1"' ] || fail "Open with runs: $command"
reg_value "$app_key\\SupportedTypes" .wav >/dev/null || fail "Open with does not name .wav"
wine reg query "$with_key" >/dev/null 2>&1 || fail "not in .wav's Open with list"
quiet=$(reg_value "$uninstall_key" QuietUninstallString) || fail "not among the installed programs"
[ "$quiet" = '"C:\Program Files\Brevitone\uninstall.exe" /S' ] || fail "uninstalled by: $quiet"

# "Open with": the installed program, run as the command says, plays the file to its end.
start_x
start_wm
start_sound
wav="$tmp/open with.wav"
$check make "$wav" 16 0.5 || fail "could not write the test file"
pulse_capture bt_sink "$tmp/open.raw"
program=${command#\"}
program=${program%%\"*}
wine_run "$program" "$(windows_path "$wav")"
main_window
until_heard $((48000 / 2 - 1)) 0 "$wav" "$tmp/open.raw"
pulse_capture_stop
click_du 175 43 35 10  # OK
end_with_0 "OK"

# The uninstaller runs a copy of itself from the temporary folder: the prefix's server ends once
# that has.
wine "$dir/uninstall.exe" /S >"$tmp/uninstall.log" 2>&1 ||
    { cat "$tmp/uninstall.log"; fail "the uninstaller failed"; }
wineserver -w
[ ! -e "$dir" ] || fail "left behind: $(ls -A "$dir" | tr '\n' ' ')"
[ ! -e "$link" ] || fail "the Start-menu entry is left"
for key in "$app_key" "$with_key" "$uninstall_key"; do
    ! wine reg query "$key" >/dev/null 2>&1 || fail "the registry key is left: $key"
done
echo PASS

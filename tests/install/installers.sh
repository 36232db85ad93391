# The Windows installers of scripts/package as their users meet them, under
# Wine in the install check's own prefix (prepare_windows): a silent install
# into Program Files, what it puts into the registry, onto PATH and into the
# user's Wireshark folders, the tools run from the installed folder, a silent
# uninstall that takes all of it away again; PATH values the installer must
# leave alone or restore exactly; an install over an earlier one.
#
# Sourced by check_install.sh, whose helpers (expected, tree_listing,
# same_files, monitor_drains_sim, prepare_windows) it uses.

uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tamsel'
environment_key='HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\Environment'

# reg_value VIEW KEY NAME: the data of a value in the registry's 32- or 64-bit
# view; fails when there is no such value.
reg_value() {
  local said
  said=$(wine reg query "$2" /reg:"$1" /v "$3" </dev/null 2>/dev/null) || return 1
  printf '%s\n' "$said" | tr -d '\r' | sed -n "s/^    $3    REG_[A-Z_]*    //p"
}

reg_key_exists() {
  wine reg query "$2" /reg:"$1" </dev/null >/dev/null 2>&1
}

machine_path() {
  reg_value 64 "$environment_key" Path
}

set_machine_path() {
  wine reg add "$environment_key" /v Path /t REG_EXPAND_SZ /d "$1" /f </dev/null >/dev/null 2>&1 \
    || die "could not set the Wine prefix's PATH"
}

# silent_install ARCH [FOLDER]: runs ARCH's installer with /S (and /D=FOLDER;
# Wine would quote a folder with spaces, which /D does not take).
silent_install() {
  local setup=build/packages/tamsel-$version-$1-setup.exe
  [ -f "$setup" ] || die "scripts/package made no $setup"
  wine "$setup" /S ${2:+"/D=$2"} </dev/null >/dev/null 2>&1 || die "$setup /S failed"
}

# silent_uninstall VIEW FOLDER: runs the uninstaller in FOLDER with /S. It
# copies itself away and returns at once; the copy is done when the folder
# and the uninstall key are gone.
silent_uninstall() {
  local view=$1 folder=$2 unix
  unix=$(winepath -u "$folder")
  [ -f "$unix/Uninstall.exe" ] || die "$folder holds no Uninstall.exe"
  wine "$folder\\Uninstall.exe" /S </dev/null >/dev/null 2>&1 || die "$folder\\Uninstall.exe /S failed"
  local deadline=$((SECONDS + 120))
  while [ -e "$unix" ] || reg_key_exists "$view" "$uninstall_key"; do
    [ $SECONDS -lt $deadline ] \
      || die "120 s after the uninstaller started, $([ -e "$unix" ] && echo "$folder is still there" || echo "the uninstall key is still there")"
    sleep 0.2
  done
}

# user_appdata: the Unix path of the Wine user's %APPDATA%, which holds the
# Wireshark folders.
user_appdata() {
  winepath -u "$(wine cmd /c echo %APPDATA% </dev/null | tr -d '\r')"
}

# The folder and the registry view of each architecture's install.
installer_view() { [ "$1" = win64 ] && echo 64 || echo 32; }
installer_folder() { [ "$1" = win64 ] && echo 'C:\Program Files\Tamsel' || echo 'C:\Program Files (x86)\Tamsel'; }

# check_installer ARCH: a silent install of ARCH, everything it does checked,
# then a silent uninstall that must undo all of it. The 64-bit one finds a
# Wireshark folder of the user's with a file in it, which must stay; the
# 32-bit one finds none, and must leave none.
check_installer() {
  local arch=$1 view folder unix bits appdata
  view=$(installer_view "$arch")
  folder=$(installer_folder "$arch")
  bits=$view
  unix=$(winepath -u "$folder")
  appdata=$(user_appdata)
  local path_before
  path_before=$(machine_path)
  rm -rf "$appdata/Wireshark"
  if [ "$arch" = win64 ]; then
    mkdir -p "$appdata/Wireshark" && echo "a user's own" >"$appdata/Wireshark/preferences"
  fi

  section "tamsel-$version-$arch-setup.exe: a silent install into $folder"
  # Windows shows the installer's version in its properties, as the DLL's
  # (its strings read whole: grep -q stopping early would fail strings).
  local wide
  wide=$(strings -el "build/packages/tamsel-$version-$arch-setup.exe")
  grep -qx "$version" <<<"$wide" || die "tamsel-$version-$arch-setup.exe has no version resource naming $version"
  silent_install "$arch"
  same_files "the $arch installer's folder" \
    "$(expected expected-windows.txt; expected expected-windows-tools.txt; echo Uninstall.exe)" "$(tree_listing "$unix")"

  local name want got other
  while IFS='|' read -r name want; do
    got=$(reg_value "$view" "$uninstall_key" "$name") || die "the uninstall key has no $name"
    [ "$got" = "$want" ] || die "the uninstall key's $name is '$got', not '$want'"
  done <<EOF
DisplayName|Tamsel $version ($bits-bit)
DisplayVersion|$version
Publisher|Tamsel developers
InstallLocation|$folder
UninstallString|"$folder\\Uninstall.exe"
QuietUninstallString|"$folder\\Uninstall.exe" /S
EOF
  other=$([ "$view" = 64 ] && echo 32 || echo 64)
  ! reg_key_exists "$other" "$uninstall_key" || die "the $bits-bit install is listed in the $other-bit registry view too"
  note "Windows lists Tamsel $version ($bits-bit) by Tamsel developers, with its uninstaller, in the $bits-bit view only"

  [ "$(machine_path)" = "$path_before;$folder\\bin" ] || die "PATH is '$(machine_path)', not the one before with $folder\\bin behind it"
  # A new console finds the tools by name (WINEPATH would hide a missing entry).
  [ "$(env -u WINEPATH wine cmd /c tamsel-monitor --version </dev/null | tr -d '\r')" = "tamsel-monitor $version" ] \
    || die "a new console does not find tamsel-monitor on PATH"
  cmp -s "$appdata/Wireshark/plugins/tamsel.lua" "$unix/lib/wireshark/plugins/tamsel.lua" \
    || die "the dissector was not copied into %APPDATA%\\Wireshark\\plugins"
  note "PATH holds $folder\\bin and a console runs tamsel-monitor by name; the dissector is in %APPDATA%\\Wireshark\\plugins"
  if [ -f "$unix/bin/tamsel-extcap.exe" ]; then
    local copied=$appdata/Wireshark/extcap
    cmp -s "$copied/tamsel-extcap.exe" "$unix/bin/tamsel-extcap.exe" && cmp -s "$copied/tamsel.dll" "$unix/bin/tamsel.dll" \
      || die "tamsel-extcap.exe and tamsel.dll were not copied into %APPDATA%\\Wireshark\\extcap"
    # As Wireshark asks it, from the folder it was copied to.
    local said
    said=$(env -u WINEPATH wine "$copied/tamsel-extcap.exe" --extcap-interfaces </dev/null | tr -d '\r')
    grep -q '^interface {value=tamsel}' <<<"$said" || die "the copied tamsel-extcap.exe does not list its interface: $said"
    note "tamsel-extcap.exe and its DLL are in %APPDATA%\\Wireshark\\extcap, and list the interface from there"
  fi

  monitor_drains_sim "$unix/bin" "the $arch installer's folder" "$work/installer-$arch"

  section "tamsel-$version-$arch-setup.exe: a silent uninstall"
  silent_uninstall "$view" "$folder"
  [ "$(machine_path)" = "$path_before" ] || die "after the uninstall PATH is '$(machine_path)', not '$path_before'"
  ! env -u WINEPATH wine cmd /c tamsel-monitor --version </dev/null >/dev/null 2>&1 \
    || die "a console still finds tamsel-monitor after the uninstall"
  local folder_made
  for folder_made in plugins extcap; do
    [ ! -e "$appdata/Wireshark/$folder_made" ] || die "the uninstall left %APPDATA%\\Wireshark\\$folder_made (or something in it)"
  done
  local wireshark_folder
  if [ "$arch" = win64 ]; then
    [ -f "$appdata/Wireshark/preferences" ] || die "the uninstall took the user's %APPDATA%\\Wireshark folder with it"
    rm -rf "$appdata/Wireshark"
    wireshark_folder="the user's own %APPDATA%\\Wireshark stays"
  else
    [ ! -e "$appdata/Wireshark" ] || die "the uninstall left the %APPDATA%\\Wireshark folder it made"
    wireshark_folder="so is the %APPDATA%\\Wireshark it made"
  fi
  note "the folder, the uninstall key, the PATH entry and the copies in %APPDATA%\\Wireshark are gone; $wireshark_folder"
}

# check_installer_path_values: PATH values the installer must not cut, must
# not take for its own entry, or must restore exactly. The 64-bit installer
# stands for both: the script is the same, and WoW64 does not redirect the
# environment key.
check_installer_path_values() {
  local folder entry base
  folder=$(installer_folder win64)
  entry="$folder\\bin"
  base=$(machine_path)
  # path_of_length N: the base PATH, lengthened to exactly N characters.
  path_of_length() {
    local value=$base i=0
    while [ ${#value} -lt "$1" ]; do value="$value;C:\\Tools\\T$i"; i=$((i + 1)); done
    printf '%s' "${value:0:$1}"
  }
  # An NSIS string holds 1024 characters with its terminator.
  local fits=$((1023 - 1 - ${#entry}))
  section "tamsel-$version-win64-setup.exe and PATH values it must handle with care"
  local name before added path
  while IFS='|' read -r name before added; do
    set_machine_path "$before"
    silent_install win64
    path=$(machine_path)
    if [ "$added" = yes ]; then
      [ "$path" = "$before;$entry" ] || die "$name: after the install PATH is '$path', not the one before with $entry behind it"
      reg_value 64 "$uninstall_key" PathEntry >/dev/null || die "$name: the install did not note the entry it added"
    else
      [ "$path" = "$before" ] || die "$name: the install changed PATH to '$path'"
      ! reg_value 64 "$uninstall_key" PathEntry >/dev/null || die "$name: the install noted an entry it did not add"
    fi
    silent_uninstall 64 "$folder"
    path=$(machine_path)
    [ "$path" = "$before" ] || die "$name: after the uninstall PATH is '$path', not '$before'"
    note "$name: $([ "$added" = yes ] && echo "added, then" || echo "left alone, and") restored exactly"
  done <<EOF
longer than an NSIS string|$(path_of_length 1100)|no
fits with the entry exactly ($fits characters)|$(path_of_length $fits)|yes
one character too long for the entry|$(path_of_length $((fits + 1)))|no
holds the entry already, in capitals with a backslash|$base;${entry^^}\\;C:\\After|no
holds longer entries that start with it, and empty ones|$base;;$entry\\old;${entry}x;|yes
EOF
  set_machine_path "$base"
}

# check_installer_over_earlier: an install over an earlier one, into another
# folder, removes the earlier one through its uninstaller, so that one folder,
# one PATH entry and one entry in Windows' list of programs remain.
check_installer_over_earlier() {
  local first second view=32 path_before
  first=$(installer_folder win32)
  second='C:\TamselCheck\x86'
  path_before=$(machine_path)
  section "tamsel-$version-win32-setup.exe over an earlier install"
  silent_install win32
  silent_install win32 "$second"
  [ ! -e "$(winepath -u "$first")" ] || die "installing into $second left the earlier install in $first"
  [ -f "$(winepath -u "$second")/bin/tamsel-monitor.exe" ] || die "the second install put nothing into $second"
  [ "$(reg_value $view "$uninstall_key" InstallLocation)" = "$second" ] || die "the uninstall key does not name $second"
  [ "$(machine_path)" = "$path_before;$second\\bin" ] || die "PATH is '$(machine_path)', not the one before with only $second\\bin behind it"
  silent_uninstall $view "$second"
  [ "$(machine_path)" = "$path_before" ] || die "after the uninstall PATH is '$(machine_path)', not '$path_before'"
  [ ! -e "$(winepath -u 'C:\TamselCheck')" ] || rmdir "$(winepath -u 'C:\TamselCheck')"
  note "the earlier install went through its uninstaller; one folder, one PATH entry, one listing remained, and went"
}

# check_installers_side_by_side: both architectures installed at once, each
# in its own folder and registry view, both copying the one dissector. The
# first uninstall leaves the copies (and the folders made for them) to the
# other install; the second takes them.
check_installers_side_by_side() {
  local path_before appdata
  path_before=$(machine_path)
  appdata=$(user_appdata)
  rm -rf "$appdata/Wireshark"
  section "tamsel-$version-win32-setup.exe and -win64-setup.exe installed side by side"
  silent_install win32
  silent_install win64
  [ "$(reg_value 32 "$uninstall_key" DisplayName)" = "Tamsel $version (32-bit)" ] \
    && [ "$(reg_value 64 "$uninstall_key" DisplayName)" = "Tamsel $version (64-bit)" ] \
    || die "Windows does not list both installs"
  [ "$(machine_path)" = "$path_before;$(installer_folder win32)\bin;$(installer_folder win64)\bin" ] \
    || die "PATH does not hold both installs' folders: '$(machine_path)'"
  silent_uninstall 32 "$(installer_folder win32)"
  [ -f "$appdata/Wireshark/plugins/tamsel.lua" ] || die "uninstalling the 32-bit install took the dissector the 64-bit one copied too"
  [ "$(machine_path)" = "$path_before;$(installer_folder win64)\bin" ] \
    || die "uninstalling the 32-bit install left PATH as '$(machine_path)'"
  silent_uninstall 64 "$(installer_folder win64)"
  [ ! -e "$appdata/Wireshark" ] || die "the %APPDATA%\\Wireshark folder the installs made is left after both uninstalls"
  [ "$(machine_path)" = "$path_before" ] || die "after both uninstalls PATH is '$(machine_path)', not '$path_before'"
  note "each listed in its own view; the copies in %APPDATA%\\Wireshark stayed for the 64-bit install and left with it, their folders too"
}

check_installers() {
  prepare_windows
  # A check that stopped midway may have left an install or a PATH of its own
  # in the prefix: then the prefix is made anew.
  local running=$WINEPREFIX/tamsel-installer-check-running
  if [ -e "$running" ]; then
    note "an earlier installer check stopped midway: making $WINEPREFIX anew"
    wineserver -k 2>/dev/null || true
    rm -rf "$WINEPREFIX"
    use_wine_prefix "$WINEPREFIX" win64
  fi
  touch "$running"
  check_installer win32
  check_installer win64
  check_installer_path_values
  check_installer_over_earlier
  check_installers_side_by_side
  rm -f "$running"
}

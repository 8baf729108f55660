#!/usr/bin/env python3
"""Stands in for PowerShell: answers the scripts the shell runs the way
PowerShell would, from the scenario in $PWSH_SCENARIO (JSON), and appends each
call's arguments to $PWSH_RECORD and each Windows Installer run to
$MSIEXEC_RECORD (one JSON list per line)."""
import json
import os
import sys

QUOTES = '"\u201c\u201d\u201e'
QUERY_HEAD = ("$PSDefaultParameterValues['*:Encoding'] = 'utf8'; "
              "Get-ChildItem -Path HKLM:\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ "
              "| Get-ItemProperty | Where {$_.DisplayName -eq ")
QUERY_TAIL = "} | Select-Object DisplayVersion, Publisher, InstallLocation | ConvertTo-JSON"
MSI_HEAD = ["$p =", "Start-Process", "-Wait", "-PassThru", "-FilePath",
            "$env:SYSTEMROOT\\System32\\msiexec.exe", "-ArgumentList", "/i,"]
MSI_TAIL = [", /passive", ", /promptrestart;", "exit $p.ExitCode"]


def append(env, entry):
    with open(os.environ[env], "a", encoding="utf-8") as f:
        f.write(json.dumps(entry) + "\n")


def fail(code, why):
    sys.stderr.write(why + "\n")
    sys.exit(code)


def ps_string(text):
    """Reads the double-quoted string that starts `text`: (value, rest)."""
    if not text or text[0] not in QUOTES:
        fail(90, "no string at: " + text)
    out, i = [], 1
    while i < len(text):
        c = text[i]
        if c == "`":
            out.append(text[i + 1])
            i += 2
        elif c in QUOTES:
            if i + 1 < len(text) and text[i + 1] in QUOTES:  # a doubled quote is one quote
                out.append(c)
                i += 2
            else:
                return "".join(out), text[i + 1:]
        elif c == "$":
            fail(91, "variable expansion inside a string: " + text)
        else:
            out.append(c)
            i += 1
    fail(92, "unterminated string: " + text)


def literal_name(script, head, tail):
    """The name of `head([WildcardPattern]::Escape("name"))tail`."""
    prefix = head + "([WildcardPattern]::Escape("
    if not script.startswith(prefix):
        return None
    name, rest = ps_string(script[len(prefix):])
    if rest != "))" + tail:
        fail(93, "unexpected text after the name: " + rest)
    return name


def main():
    args = sys.argv[1:]
    append("PWSH_RECORD", args)
    with open(os.environ["PWSH_SCENARIO"], encoding="utf-8") as f:
        scenario = json.load(f)
    if args[:3] != ["-NoProfile", "-WindowStyle", "Hidden"]:
        fail(94, "missing leading options")
    script = " ".join(args[3:])

    if script.startswith(QUERY_HEAD):
        name, rest = ps_string(script[len(QUERY_HEAD):])
        if rest != QUERY_TAIL:
            fail(93, "unexpected query tail: " + rest)
        if "query_output" in scenario:
            sys.stdout.write(scenario["query_output"])
            return
        fields = ("DisplayVersion", "Publisher", "InstallLocation")
        found = [{k: e.get(k) for k in fields} for e in scenario.get("uninstall", [])
                 if e["DisplayName"].casefold() == name.casefold()]
        if found:
            sys.stdout.write(json.dumps(found[0] if len(found) == 1 else found, indent=4,
                                        ensure_ascii=False) + "\r\n")
        return

    name = literal_name(script, "Get-Process -Name ", "")
    if name is not None:
        if name.casefold() in (p.casefold() for p in scenario.get("processes", [])):
            sys.stdout.write(" NPM(K)    PM(M)      WS(M)     CPU(s)      Id  SI ProcessName\r\n")
            sys.stdout.write("     12     3.45      10.20       0.50    4242   1 " + name + "\r\n")
            return
        fail(1, "Get-Process: Cannot find a process with the name \"" + name + "\".")

    name = literal_name(script, "Stop-Process -Name ", " -ErrorAction SilentlyContinue; exit 0")
    if name is not None:
        append("PWSH_STOPPED", name)
        sys.exit(scenario.get("stop_exit", 0))

    if script.startswith("Start-Process -FilePath "):
        path, rest = ps_string(script[len("Start-Process -FilePath "):])
        if rest:
            fail(93, "unexpected text after the path: " + rest)
        append("PWSH_LAUNCHED", path)
        if path not in scenario.get("launchable", []):
            fail(1, "Start-Process: This command cannot be run because the file cannot be found.")
        return

    if args[3:3 + len(MSI_HEAD)] == MSI_HEAD and args[-len(MSI_TAIL):] == MSI_TAIL and len(args) == 3 + len(MSI_HEAD) + 1 + len(MSI_TAIL):
        quoted, rest = ps_string(args[3 + len(MSI_HEAD)])
        if rest or not (quoted.startswith('"') and quoted.endswith('"')):
            fail(93, "the package path is not passed in quotes: " + args[3 + len(MSI_HEAD)])
        path = quoted[1:-1]
        append("MSIEXEC_RECORD", ["/i", path, "/passive", "/promptrestart", os.path.isfile(path)])
        sys.exit(scenario.get("msi_exit", 0))

    fail(97, "script not understood: " + script)


main()

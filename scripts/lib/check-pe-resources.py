#!/usr/bin/python3
"""Reads the resources of built .exe files back and says what is missing or wrong: the
icon group and its sizes, the version resource, the embedded manifest.

  check-pe-resources.py --version 1.0.0.0 [--icon-sizes 16,24,32,48,256]
                        [--company TEXT] [--product TEXT] [--description TEXT] EXE...

--description applies to every EXE given; run once per executable to check each one's.
Exits 1, naming each fault, when any check fails.
"""
import argparse
import struct
import sys
import xml.etree.ElementTree as ET

import pefile  # Debian's python3-pefile

RT_ICON = 3
RT_GROUP_ICON = 14
RT_VERSION = 16
RT_MANIFEST = 24

# Vista, 7, 8, 8.1, 10/11
SUPPORTED_OS = {
    "{e2011457-1546-43c5-a5fe-008deee3d3f0}",
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",
}


def resources(pe):
    """{type id: {name id: bytes}} of the first language of each resource."""
    out = {}
    root = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    if root is None:
        return out
    for rtype in root.entries:
        for name in rtype.directory.entries:
            for lang in name.directory.entries:
                d = lang.data.struct
                out.setdefault(rtype.id, {})[name.id if name.id is not None else str(name.name)] = (
                    pe.get_data(d.OffsetToData, d.Size))
                break
    return out


def check_icons(res, sizes, faults):
    groups = res.get(RT_GROUP_ICON, {})
    if not groups:
        faults.append("no icon group (RT_GROUP_ICON)")
        return
    data = next(iter(groups.values()))
    _, kind, count = struct.unpack_from("<HHH", data, 0)
    found = set()
    for i in range(count):
        w, h, _, _, _, bits, size, icon_id = struct.unpack_from("<BBBBHHIH", data, 6 + 14 * i)
        w, h = w or 256, h or 256
        icon = res.get(RT_ICON, {}).get(icon_id)
        if icon is None or len(icon) != size:
            faults.append(f"the {w}x{h} icon's image ({icon_id}) is missing or cut short")
            continue
        if w == h:
            found.add(w)
    if kind != 1:
        faults.append(f"the icon group is of type {kind}, not an icon")
    missing = sorted(set(sizes) - found)
    if missing:
        faults.append(f"icon sizes missing: {missing} (there: {sorted(found)})")


def check_version(pe, version, expected, faults):
    if not getattr(pe, "VS_FIXEDFILEINFO", None):
        faults.append("no version resource (VS_VERSIONINFO)")
        return
    parts = [int(p) for p in version.split(".")] + [0] * 4
    ms, ls = (parts[0] << 16) | parts[1], (parts[2] << 16) | parts[3]
    fixed = pe.VS_FIXEDFILEINFO[0]
    if (fixed.FileVersionMS, fixed.FileVersionLS) != (ms, ls):
        faults.append("the fixed FILEVERSION is not " + version)
    if (fixed.ProductVersionMS, fixed.ProductVersionLS) != (ms, ls):
        faults.append("the fixed PRODUCTVERSION is not " + version)
    strings = {}
    for info in getattr(pe, "FileInfo", [[]])[0] if getattr(pe, "FileInfo", None) else []:
        if getattr(info, "Key", b"") == b"StringFileInfo":
            for table in info.StringTable:
                strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
    want = {"FileVersion": version, "ProductVersion": version, **expected}
    for key, value in want.items():
        if strings.get(key) != value:
            faults.append(f"{key} is {strings.get(key)!r}, not {value!r}")


def check_manifest(res, faults):
    manifests = res.get(RT_MANIFEST, {})
    if 1 not in manifests:
        faults.append("no application manifest (RT_MANIFEST 1)")
        return
    try:
        root = ET.fromstring(manifests[1])
    except ET.ParseError as e:
        faults.append(f"the manifest is not XML: {e}")
        return
    # Namespaces differ from element to element: compare local names only.
    def named(local):
        return [e for e in root.iter() if e.tag.rsplit("}", 1)[-1] == local]

    def text_of(local):
        return [(e.text or "").strip() for e in named(local)]

    levels = [e.get("level") for e in named("requestedExecutionLevel")]
    if levels != ["asInvoker"]:
        faults.append(f"requestedExecutionLevel: {levels}, not asInvoker")
    if not any("PerMonitorV2" in t.split(",")[0] for t in text_of("dpiAwareness")):
        faults.append(f"dpiAwareness: {text_of('dpiAwareness')}, not PerMonitorV2 first")
    if [t.lower() for t in text_of("longPathAware")] != ["true"]:
        faults.append(f"longPathAware: {text_of('longPathAware')}, not true")
    if text_of("activeCodePage") != ["UTF-8"]:
        faults.append(f"activeCodePage: {text_of('activeCodePage')}, not UTF-8")
    ids = {(e.get("Id") or "").lower() for e in named("supportedOS")}
    if SUPPORTED_OS - ids:
        faults.append(f"supportedOS lacks {sorted(SUPPORTED_OS - ids)}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--version", required=True)
    ap.add_argument("--icon-sizes", default="16,24,32,48,256")
    ap.add_argument("--company")
    ap.add_argument("--product")
    ap.add_argument("--description")
    ap.add_argument("exe", nargs="+")
    args = ap.parse_args()
    sizes = [int(s) for s in args.icon_sizes.split(",")]
    expected = {k: v for k, v in (("CompanyName", args.company), ("ProductName", args.product),
                                  ("FileDescription", args.description)) if v is not None}
    failed = False
    for exe in args.exe:
        faults = []
        pe = pefile.PE(exe)
        res = resources(pe)
        check_icons(res, sizes, faults)
        check_version(pe, args.version, expected, faults)
        check_manifest(res, faults)
        if faults:
            failed = True
            for f in faults:
                print(f"{exe}: {f}", file=sys.stderr)
        else:
            print(f"{exe}: icon {sizes}, version {args.version}, manifest as it should be")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

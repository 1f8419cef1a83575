#!/usr/bin/env python3
"""Checks a Windows gauge module of the project as a file, the way the
simulator finds it.

  - the export directory: named NAME.gau, with ImportTable (ordinal 1) and
    Linkage (ordinal 2) as the only exports, both in writable data, with the
    words the host reads first, and the gauge header naming the gauge NAME;
  - the resources: bitmap 4096 and version block 1, both German (Germany),
    and nothing else; the bitmap's header, colour table and pixel; the
    version block's fixed fields, its strings (NAME, NAME.gau and VERSION)
    and translation;
  - the imported DLLs: exactly the system libraries IMPORTS names.

Usage: check_windows_module.py MODULE.gau --name NAME --version A.B.C.D
           --imports DLL[,DLL...]
Prints every mismatch and exits 1 if there is one, 2 if the arguments are
wrong or the file cannot be read as a PE image.
"""

import argparse
import struct
import sys

import pefile

GERMAN_GERMANY = 0x0407
RT_BITMAP = 2
RT_VERSION = 16
IMAGE_SCN_MEM_WRITE = 0x80000000
IMAGE_SCN_MEM_EXECUTE = 0x20000000

EXPECTED_EXPORTS = [(1, "ImportTable"), (2, "Linkage")]
GREY_RAMP = [8, 16, 24, 33, 41, 49, 57, 66, 74, 82, 90, 99, 107, 115, 123, 132, 140]


def expected_strings(name, version):
    words = ", ".join(str(part) for part in version)
    return [
        ("FileDescription", name),
        ("FileVersion", words),
        ("InternalName", name),
        ("OriginalFilename", f"{name}.gau"),
        ("ProductName", f"  {name}"),
        ("ProductVersion", words),
    ]


class Checker:
    def __init__(self, path, pe, name, version, dlls):
        self.path = path
        self.pe = pe
        self.name = name
        self.version = version
        self.dlls = dlls
        self.failures = []

    def expect(self, what, found, expected):
        if found != expected:
            self.failures.append(f"{what}: expected {expected!r}, found {found!r}")

    def fail(self, message):
        self.failures.append(message)

    def section_flags(self, rva):
        for section in self.pe.sections:
            if section.contains_rva(rva):
                return section.Characteristics
        return None

    def va_to_rva(self, va):
        return va - self.pe.OPTIONAL_HEADER.ImageBase

    # ---- exports ---------------------------------------------------------

    def check_exports(self):
        exports = getattr(self.pe, "DIRECTORY_ENTRY_EXPORT", None)
        if exports is None:
            self.fail("no export directory")
            return
        name = self.pe.get_string_at_rva(exports.struct.Name).decode("latin-1")
        self.expect("export directory name", name, f"{self.name}.gau")
        found = [(s.ordinal, s.name.decode("latin-1") if s.name else None) for s in exports.symbols]
        self.expect("exports (ordinal, name)", found, EXPECTED_EXPORTS)

        by_name = {s.name.decode("latin-1"): s.address for s in exports.symbols if s.name}
        for export_name, rva in by_name.items():
            flags = self.section_flags(rva)
            if flags is None or not flags & IMAGE_SCN_MEM_WRITE or flags & IMAGE_SCN_MEM_EXECUTE:
                self.fail(f"{export_name} is not in writable data")
        if "ImportTable" in by_name:
            words = [self.pe.get_dword_at_rva(by_name["ImportTable"] + 4 * i) for i in range(4)]
            self.expect("ImportTable words", words, [0x0F, 0, 0, 0])
        if "Linkage" in by_name:
            self.check_linkage(by_name["Linkage"])

    def check_linkage(self, rva):
        words = [self.pe.get_dword_at_rva(rva + 4 * i) for i in range(8)]
        self.expect("Linkage module id", words[0], 0x13)
        self.expect("Linkage words 4 to 6", words[3:6], [0, 0, 0])
        self.expect("Linkage gauge list end", words[7], 0)
        for index, what in ((1, "initialisation"), (2, "de-initialisation")):
            flags = self.section_flags(self.va_to_rva(words[index]))
            if flags is None or not flags & IMAGE_SCN_MEM_EXECUTE:
                self.fail(f"Linkage module {what} routine does not point at code")
        if words[1] != words[2]:
            self.fail("Linkage names two different module routines")
        header = self.va_to_rva(words[6])
        if self.section_flags(header) is None:
            self.fail("Linkage gauge list does not point into the module")
            return
        self.expect("gauge header version", self.pe.get_dword_at_rva(header), 610)
        name = self.va_to_rva(self.pe.get_dword_at_rva(header + 4))
        self.expect("gauge name", self.pe.get_string_at_rva(name), self.name.encode("latin-1"))

    # ---- resources -------------------------------------------------------

    def resources(self):
        """(type, id, language) -> bytes for every resource in the file."""
        found = {}
        root = getattr(self.pe, "DIRECTORY_ENTRY_RESOURCE", None)
        if root is None:
            return found
        for type_entry in root.entries:
            for id_entry in type_entry.directory.entries:
                for lang_entry in id_entry.directory.entries:
                    data = lang_entry.data.struct
                    key = (type_entry.id, id_entry.id, lang_entry.id)
                    found[key] = self.pe.get_data(data.OffsetToData, data.Size)
        return found

    def check_resources(self):
        found = self.resources()
        expected_keys = [(RT_BITMAP, 4096, GERMAN_GERMANY), (RT_VERSION, 1, GERMAN_GERMANY)]
        self.expect("resources (type, id, language)", sorted(found), expected_keys)
        if expected_keys[0] in found:
            self.check_bitmap(found[expected_keys[0]])
        if expected_keys[1] in found:
            self.check_version()

    def check_bitmap(self, dib):
        self.expect("bitmap size", len(dib), 1068)
        if len(dib) < 1068:
            return
        fields = struct.unpack_from("<IiiHHIIiiII", dib)
        names = ["header size", "width", "height", "planes", "bits per pixel", "compression",
                 "image size", "horizontal resolution", "vertical resolution", "colours used",
                 "important colours"]
        expected = [40, 1, 1, 1, 8, 0, 4, 0, 0, 0, 0]
        for name, value, want in zip(names, fields, expected):
            self.expect(f"bitmap {name}", value, want)

        def entry(index):
            return tuple(dib[40 + 4 * index:44 + 4 * index])

        self.expect("colour 0", entry(0), (255, 255, 255, 0))
        for index, level in enumerate(GREY_RAMP, start=1):
            self.expect(f"colour {index}", entry(index), (level, level, level, 0))
        self.expect("colour 255", entry(255), (0, 0, 0, 0))
        self.expect("pixel colour index", dib[40 + 1024], 1)

    def check_version(self):
        fixed = self.pe.VS_FIXEDFILEINFO[0]
        a, b, c, d = self.version
        version = (a << 16) | b, (c << 16) | d
        self.expect("file version", (fixed.FileVersionMS, fixed.FileVersionLS), version)
        self.expect("product version", (fixed.ProductVersionMS, fixed.ProductVersionLS), version)
        self.expect("flags mask", fixed.FileFlagsMask, 0x3F)
        self.expect("flags", fixed.FileFlags, 0)
        self.expect("operating system", fixed.FileOS, 0x40004)
        self.expect("file type", fixed.FileType, 2)
        self.expect("file subtype", fixed.FileSubtype, 0)
        self.expect("file date", (fixed.FileDateMS, fixed.FileDateLS), (0, 0))

        tables = []
        translations = []
        for info in self.pe.FileInfo[0]:
            key = info.Key.decode("latin-1")
            if key == "StringFileInfo":
                for table in info.StringTable:
                    entries = [(k.decode("utf-8"), v.decode("utf-8")) for k, v in table.entries.items()]
                    tables.append((table.LangID.decode("latin-1"), entries))
            elif key == "VarFileInfo":
                for var in info.Var:
                    translations.extend(var.entry.items())
        self.expect("version string tables", tables, [("040704b0", expected_strings(self.name, self.version))])
        self.expect("version translations", translations, [(b"Translation", "0x0407 0x04b0")])

    # ---- imports ---------------------------------------------------------

    def check_imports(self):
        dlls = {entry.dll.decode("latin-1").lower()
                for entry in getattr(self.pe, "DIRECTORY_ENTRY_IMPORT", [])}
        if dlls != self.dlls:
            extra = sorted(dlls - self.dlls)
            missing = sorted(self.dlls - dlls)
            self.fail(f"imported DLLs: unexpected {extra}, missing {missing}")


def version_parts(text):
    parts = text.split(".")
    if len(parts) != 4 or not all(part.isdigit() and int(part) < 1 << 16 for part in parts):
        raise argparse.ArgumentTypeError(f"'{text}' is not four numbers 0 to 65535 like 1.0.0.1")
    return tuple(int(part) for part in parts)


def dll_list(text):
    dlls = {dll.strip().lower() for dll in text.split(",") if dll.strip()}
    if not dlls:
        raise argparse.ArgumentTypeError("names no DLL")
    return dlls


def main(argv):
    parser = argparse.ArgumentParser(
        prog="check_windows_module.py",
        description="Checks a Windows gauge module as the simulator finds it.")
    parser.add_argument("module", metavar="MODULE.gau")
    parser.add_argument("--name", required=True,
                        help="the gauge's name, which is also the file's without .gau")
    parser.add_argument("--version", required=True, type=version_parts,
                        help="the version block's version, A.B.C.D")
    parser.add_argument("--imports", required=True, type=dll_list,
                        help="the system DLLs the module imports, comma-separated")
    args = parser.parse_args(argv[1:])
    path = args.module
    try:
        pe = pefile.PE(path)
    except (OSError, pefile.PEFormatError) as error:
        sys.stderr.write(f"{path}: cannot read it as a PE image: {error}\n")
        return 2
    checker = Checker(path, pe, args.name, args.version, args.imports)
    checker.check_exports()
    checker.check_resources()
    checker.check_imports()
    for failure in checker.failures:
        sys.stderr.write(f"{path}: {failure}\n")
    if checker.failures:
        return 1
    print(f"{path}: exports, resources and imports as the host expects")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

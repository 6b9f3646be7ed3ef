"""A build backend for the taktilo package (PEP 517), standard library only.

It makes one of two wheels:

- ``bundled`` (the default): the package with its own copy of libtaktilo-7,
  libklavo-1, their plug-ins and translation tables in ``taktilo/_native``,
  built with cmake from the source tree around this directory into a
  temporary build tree. The copy is relocatable: the libraries find their
  plug-ins and tables beside themselves wherever the wheel is installed. The
  wheel is for this platform (``py3-none-linux_x86_64``: the package calls
  the libraries through ctypes, so any Python 3 will do).
- ``pure``: the package alone, for any platform (``py3-none-any``); it uses
  libraries installed apart (``make install``, the Debian package).

The kind is chosen by the config setting ``wheel`` (``pip install
--config-settings wheel=pure ./python``) or else the environment variable
``TAKTILO_WHEEL``.
A bundled wheel needs cmake, a C++ compiler and the libraries' build
dependencies (``scripts/install-deps build``); without them the build stops
and says what is missing and how to make the pure wheel. It does not fall
back to the pure wheel by itself: that package would install without a word
and fail only when a program first opens a display. ``JOBS`` in the
environment sets the number of compile jobs (default: the processors).
"""

from __future__ import annotations

import base64
import hashlib
import io
import os
import re
import shutil
import subprocess
import sys
import sysconfig
import tarfile
import tempfile
import zipfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
PACKAGE = ROOT / "taktilo"
SOURCE = ROOT.parent  # the repository, whose CMakeLists.txt builds the libraries
# Where a bundled wheel keeps the libraries, under the package.
NATIVE = "_native"
WHEEL_KINDS = ("bundled", "pure")


class NativeBuildError(RuntimeError):
    """The libraries of a bundled wheel could not be built."""


def _project() -> dict[str, str]:
    # The few keys this package's pyproject.toml uses, read without a TOML
    # parser (tomllib arrived with Python 3.11).
    text = (ROOT / "pyproject.toml").read_text(encoding="utf-8")
    section = text.split("[project]", 1)[1]
    values = dict(re.findall(r'^(\w[\w-]*)\s*=\s*"([^"]*)"', section, re.M))
    license_match = re.search(r'^license\s*=\s*\{\s*text\s*=\s*"([^"]*)"', section, re.M)
    values["license"] = license_match.group(1) if license_match else ""
    values["version"] = _version()
    return values


def _version() -> str:
    """The project's version: the top CMakeLists.txt's, or in an sdist
    (which has none) the one its PKG-INFO records."""
    top = SOURCE / "CMakeLists.txt"
    if top.is_file():
        match = re.search(r"^project\(libtaktilo VERSION ([0-9.]+)", top.read_text(encoding="utf-8"), re.M)
        if match:
            return match.group(1)
    info = ROOT / "PKG-INFO"
    if info.is_file():
        match = re.search(r"^Version: (\S+)$", info.read_text(encoding="utf-8"), re.M)
        if match:
            return match.group(1)
    raise RuntimeError(f"taktilo: no project version in {top} nor in {info}")


def _version_text(version: str) -> bytes:
    """taktilo/_version.py, which an installed package reads its version from."""
    return f'"""The version of the installed package."""\nVERSION = "{version}"\n'.encode()


def _metadata() -> str:
    p = _project()
    lines = [
        "Metadata-Version: 2.1",
        f"Name: {p['name']}",
        f"Version: {p['version']}",
        f"Summary: {p.get('description', '')}",
        f"License: {p['license']}",
        f"Requires-Python: {p.get('requires-python', '>=3')}",
    ]
    return "\n".join(lines) + "\n"


def _package_files() -> list[Path]:
    return sorted(
        f
        for f in PACKAGE.rglob("*")
        if f.is_file()
        and "__pycache__" not in f.parts
        and NATIVE not in f.relative_to(PACKAGE).parts
        and f.suffix != ".pyc"
        and f.name not in ("_installed.py", "_version.py")
    )


def _record_line(name: str, data: bytes) -> str:
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}"


def get_requires_for_build_wheel(config_settings=None):  # noqa: D401 - PEP 517 hook
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def _wheel_kind(config_settings) -> str:
    kind = (config_settings or {}).get("wheel") or os.environ.get("TAKTILO_WHEEL") or "bundled"
    if kind not in WHEEL_KINDS:
        raise ValueError(f"taktilo: unknown wheel kind {kind!r} (wheel= or TAKTILO_WHEEL): bundled or pure")
    return kind


def _platform_tag() -> str:
    return re.sub(r"[^A-Za-z0-9]", "_", sysconfig.get_platform())


def _missing_tools() -> list[str]:
    missing = []
    if shutil.which("cmake") is None:
        missing.append("cmake")
    compiler = (os.environ.get("CXX", "").split() or ["c++"])[0]
    if shutil.which(compiler) is None:
        missing.append(f"a C++ compiler ({compiler})")
    return missing


PURE_HINT = (
    "To install the package alone, using the libraries installed on the system, run: "
    "TAKTILO_WHEEL=pure pip install ./python"
)


def _run(command: list[str], log: Path, what: str) -> None:
    with open(log, "a", encoding="utf-8") as out:
        out.write("$ " + " ".join(command) + "\n")
        out.flush()
        result = subprocess.run(command, stdout=out, stderr=subprocess.STDOUT, check=False)
    if result.returncode != 0:
        tail = log.read_text(encoding="utf-8", errors="replace").splitlines()[-40:]
        raise NativeBuildError(
            f"taktilo: {what} failed (status {result.returncode}); the end of its output:\n"
            + "\n".join(tail)
            + "\nThe build needs the packages that scripts/install-deps build installs. "
            + PURE_HINT
        )


def _native_files(build: Path) -> list[tuple[str, Path]]:
    """The files of the relocatable copy in ``build``, each with its place under the package."""
    files: list[tuple[str, Path]] = []
    for name in ("libtaktilo-7.so", "libklavo-1.so"):
        files.append((f"{NATIVE}/lib/{name}", build / "lib" / name))
    # Each plug-in with the description file made for an installed copy
    # (no library directory named in it: found beside it).
    descriptions = {f.name: f for f in build.rglob("install/*.la")}
    for output, place in (("braille", "lib/taktilo"), ("board", "lib/klavo")):
        for plugin in sorted((build / output).glob("*.so")):
            files.append((f"{NATIVE}/{place}/{plugin.name}", plugin))
            la = re.sub(r"-\d+\.so$", ".la", plugin.name)
            if la not in descriptions:
                raise NativeBuildError(f"taktilo: no module description file {la} for {plugin.name} in {build}")
            files.append((f"{NATIVE}/{place}/{la}", descriptions[la]))
    for table in sorted((build / "tables").glob("*.tbl")):
        files.append((f"{NATIVE}/share/taktilo/{table.name}", table))
    for _, f in files:
        if not f.is_file():
            raise NativeBuildError(f"taktilo: the build made no {f}")
    return files


def build_native(build: Path, log: Path) -> list[tuple[str, Path]]:
    """Configures and builds the relocatable libraries in ``build``; returns their files."""
    if not (SOURCE / "CMakeLists.txt").is_file():
        raise NativeBuildError(
            f"taktilo: a bundled wheel is built from the source tree, and {SOURCE} has no CMakeLists.txt. " + PURE_HINT
        )
    missing = _missing_tools()
    if missing:
        raise NativeBuildError(
            "taktilo: a bundled wheel builds the libraries, which needs "
            + " and ".join(missing)
            + " (Debian: scripts/install-deps build). "
            + PURE_HINT
        )
    # The install layout the libraries are compiled for, relative to their
    # own directory (lib/): plug-ins in lib/taktilo and lib/klavo, tables in
    # share/taktilo. The prefix is only a reference: nothing is installed.
    # The configuration stays the system's, /etc.
    prefix = build / "prefix"
    jobs = os.environ.get("JOBS") or str(os.cpu_count() or 2)
    print("taktilo: building the libraries and plug-ins with cmake", file=sys.stderr, flush=True)
    _run(
        [
            "cmake", "-S", str(SOURCE), "-B", str(build / "tree"),
            "-DCMAKE_BUILD_TYPE=Release",
            "-DTAKTILO_TESTS=OFF", "-DTAKTILO_BENCH=OFF", "-DTAKTILO_FUZZ=OFF", "-DTAKTILO_SANITIZE=OFF",
            "-DTAKTILO_RELOCATABLE=ON",
            # No run path at all, neither into the temporary tree nor space
            # kept for one (empty entries would stand for the current
            # directory): the libraries and plug-ins need none.
            "-DCMAKE_SKIP_RPATH=ON",
            f"-DCMAKE_INSTALL_PREFIX={prefix}", "-DCMAKE_INSTALL_LIBDIR=lib",
            "-DTAKTILO_CONFDIR=/etc",
            f"-DTAKTILO_DRIVERDIR={prefix}/lib/taktilo", f"-DKLAVO_DRIVERDIR={prefix}/lib/klavo",
            f"-DTAKTILO_DATADIR={prefix}/share/taktilo",
        ],
        log,
        "configuring the libraries (cmake)",
    )
    _run(
        ["cmake", "--build", str(build / "tree"), "--target", "runtime_files", "-j", jobs],
        log,
        "building the libraries (cmake --build)",
    )
    return _native_files(build / "tree")


def _zip_entry(name: str, mode: int = 0o644) -> zipfile.ZipInfo:
    info = zipfile.ZipInfo(name, date_time=(1980, 1, 1, 0, 0, 0))
    info.external_attr = (0o100000 | mode) << 16
    info.compress_type = zipfile.ZIP_DEFLATED
    return info


def _wheel_text(kind: str) -> tuple[str, str]:
    """The wheel's tag and the text of its WHEEL file."""
    tag = "py3-none-any" if kind == "pure" else f"py3-none-{_platform_tag()}"
    purelib = "true" if kind == "pure" else "false"
    return tag, f"Wheel-Version: 1.0\nGenerator: taktilo_build\nRoot-Is-Purelib: {purelib}\nTag: {tag}\n"


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    # Without this hook a frontend would build the whole wheel, libraries
    # and all, for its metadata.
    p = _project()
    distinfo = f"{p['name']}-{p['version']}.dist-info"
    target = Path(metadata_directory) / distinfo
    target.mkdir(parents=True, exist_ok=True)
    (target / "METADATA").write_text(_metadata(), encoding="utf-8")
    (target / "WHEEL").write_text(_wheel_text(_wheel_kind(config_settings))[1], encoding="utf-8")
    return distinfo


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    kind = _wheel_kind(config_settings)
    p = _project()
    distinfo = f"{p['name']}-{p['version']}.dist-info"
    tag, wheel_text = _wheel_text(kind)
    filename = f"{p['name']}-{p['version']}-{tag}.whl"
    entries: list[tuple[str, bytes, int]] = []
    for f in _package_files():
        entries.append((f.relative_to(ROOT).as_posix(), f.read_bytes(), 0o644))
    entries.append(("taktilo/_version.py", _version_text(p["version"]), 0o644))
    if kind == "bundled":
        with tempfile.TemporaryDirectory(prefix="taktilo-wheel-") as tmp:
            log = Path(tmp) / "build.log"
            try:
                native = build_native(Path(tmp), log)
            except NativeBuildError as error:
                print(error, file=sys.stderr, flush=True)
                raise
            for name, f in native:
                entries.append((f"taktilo/{name}", f.read_bytes(), 0o755 if f.suffix == ".so" else 0o644))
    entries.append((f"{distinfo}/METADATA", _metadata().encode(), 0o644))
    entries.append((f"{distinfo}/WHEEL", wheel_text.encode(), 0o644))
    license_file = ROOT.parent / "LICENSE"
    if license_file.is_file():
        entries.append((f"{distinfo}/LICENSE", license_file.read_bytes(), 0o644))
    record = [_record_line(name, data) for name, data, _ in entries] + [f"{distinfo}/RECORD,,"]
    entries.append((f"{distinfo}/RECORD", ("\n".join(record) + "\n").encode(), 0o644))
    with zipfile.ZipFile(os.path.join(wheel_directory, filename), "w", zipfile.ZIP_DEFLATED) as wheel:
        for name, data, mode in entries:
            wheel.writestr(_zip_entry(name, mode), data)
    return filename


def build_sdist(sdist_directory, config_settings=None):
    p = _project()
    base = f"{p['name']}-{p['version']}"
    filename = f"{base}.tar.gz"
    with tarfile.open(os.path.join(sdist_directory, filename), "w:gz") as sdist:
        files = [ROOT / "pyproject.toml", Path(__file__).resolve(), *_package_files()]
        for f in files:
            sdist.add(f, arcname=f"{base}/{f.relative_to(ROOT).as_posix()}")
        info = _metadata().encode()
        member = tarfile.TarInfo(f"{base}/PKG-INFO")
        member.size = len(info)
        sdist.addfile(member, io.BytesIO(info))
    return filename

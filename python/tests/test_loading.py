"""Finding the library, and saying clearly when it cannot be used. Each case
runs in a process of its own: a process loads the library once."""

from __future__ import annotations

import os
from pathlib import Path

import pytest

import tamsel
from support import area_object_name, run_python, take_all

USE_IT = """
import tamsel
for call in (lambda: tamsel.log(1, b"\\xff\\x00"), lambda: tamsel.comment("x"), lambda: tamsel.Capture().start()):
    try:
        call()
    except tamsel.LibraryError as error:
        print("LibraryError:", error)
    else:
        print("no error")
"""


def _library_errors(library: str) -> str:
    run = run_python(USE_IT, env={"TAMSEL_LIBRARY": library})
    assert run.returncode == 0, run.stderr
    outcomes = run.stdout.split("LibraryError: ")[1:]
    assert len(outcomes) == 3, run.stdout
    assert len(set(outcomes)) == 1, "every call says the same"
    return outcomes[0]


def _not_a_library(tmp_path: Path) -> str:
    path = tmp_path / "libtamsel.so.0"
    path.write_text("not a shared object\n" * 400)
    return str(path)


def _not_tamsel(tmp_path: Path) -> str:
    import _ctypes  # a shared object of this Python's own, without Tamsel's calls

    return str(_ctypes.__file__)


@pytest.mark.parametrize(
    "make, says",
    [
        (lambda tmp: str(tmp / "missing" / "libtamsel.so.0"), ["no such file"]),
        (_not_a_library, ["invalid ELF header"]),
        (_not_tamsel, ["loaded, but it is not Tamsel (no CaptureOptions, ClearBuffer, AddXcpCommand"]),
    ],
    ids=["path that does not exist", "not a shared object", "another shared object"],
)
def test_a_library_that_cannot_be_loaded_is_one_clear_error(tmp_path: Path, make, says) -> None:
    library = make(tmp_path)
    message = _library_errors(library)
    for said in [f"{library} (from TAMSEL_LIBRARY)", "What to do:", "point TAMSEL_LIBRARY at the full path", *says]:
        assert said in message, message


def test_without_the_variable_the_advice_says_how_an_install_in_a_prefix_is_found() -> None:
    # An install into a prefix of its own is not where the loader looks.
    run = run_python(USE_IT, env={"TAMSEL_LIBRARY": ""})
    assert run.returncode == 0, run.stderr
    if "LibraryError: " not in run.stdout:
        pytest.skip("this machine's loader finds a libtamsel.so.0")
    message = run.stdout.split("LibraryError: ")[1]
    for said in ["libtamsel.so.0 (the system's library search path)", "--prefix /usr",
                 "set TAMSEL_LIBRARY to that prefix's lib/libtamsel.so.0", "/opt/tamsel/lib/libtamsel.so.0"]:
        assert said in message, message


def test_importing_the_package_loads_nothing() -> None:
    run = run_python(
        "import tamsel, tamsel.pytest_plugin, tamsel._library as l; print(l.loaded())",
        env={"TAMSEL_LIBRARY": "/nonexistent/libtamsel.so.0"},
    )
    assert (run.returncode, run.stdout.strip()) == (0, "None"), run.stderr


def test_a_library_that_cannot_attach_says_which_object_it_refuses_and_what_to_do() -> None:
    # The library refuses an area object that others may open; this process
    # holds the area already, so a new one attaching meets the object changed.
    tamsel.load()
    guard = Path("/dev/shm") / f"{area_object_name()}-guard.{os.geteuid()}"
    existed = guard.exists()
    if not existed:
        guard.touch(mode=0o600)
    try:
        os.chmod(guard, 0o644)
        run = run_python(
            """
            import tamsel
            print("log:", tamsel.log(1, b"\\xff\\x00"), tamsel.comment("lost"))
            try:
                tamsel.Capture().start()
            except tamsel.LibraryError as error:
                print("LibraryError:", error)
            """
        )
    finally:
        if existed:
            os.chmod(guard, 0o600)
        else:
            guard.unlink()
    assert run.returncode == 0, run.stderr
    # A producer cannot tell: its calls answer as if capture were off.
    assert "log: True True" in run.stdout
    message = run.stdout.split("LibraryError: ", 1)[1]
    for said in ["is loaded but does not answer", f"{guard}: owner uid {os.geteuid()}, mode 0644",
                 "refused, its mode 0644 lets others open it", "What to do:", "rm PATH"]:
        assert said in message, message
    with tamsel.Capture() as cap:
        assert tamsel.comment("only this")
        assert [r.text for r in take_all(cap, 1)] == ["only this"]
        assert cap.take() is None

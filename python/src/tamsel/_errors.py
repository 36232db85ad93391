"""The error a capture file raises when it cannot be read as one."""


class CaptureFileError(ValueError):
    """The file is not one of tamsel-monitor's captures (jsonl or pcapng), or
    is damaged where it can be read no further; the message names the file,
    and the line or byte where it went wrong."""

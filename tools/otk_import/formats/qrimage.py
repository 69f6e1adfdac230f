"""QR codes in an image (PNG, JPEG, GIF, BMP, TIFF, PNM, WebP): a photo or screenshot of
Google Authenticator's transfer export or of any key link. Decoded in memory with pyzbar
and PIL; without pyzbar, through a pipe to zbarimg. The image never touches a file."""

from ..model import Format, SourceError

MAGIC = (b"\x89PNG", b"\xff\xd8\xff", b"GIF8", b"BM", b"II*\x00", b"MM\x00*", b"P1", b"P2",
         b"P3", b"P4", b"P5", b"P6")
MAX_PIXELS = 64_000_000


def recognise(data, ctx):
    return data.startswith(MAGIC) or data[:4] == b"RIFF" and data[8:12] == b"WEBP"


def _with_pyzbar(data, origin):
    try:
        from pyzbar import pyzbar
        from PIL import Image
    except ImportError:
        return None
    import io
    import warnings
    Image.MAX_IMAGE_PIXELS = MAX_PIXELS
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("error", Image.DecompressionBombWarning)
            with Image.open(io.BytesIO(data)) as image:
                image.load()
                found = pyzbar.decode(image)
    except (Image.DecompressionBombError, Image.DecompressionBombWarning):
        raise SourceError(f"{origin}: изображение больше {MAX_PIXELS} точек") from None
    except (OSError, ValueError, SyntaxError, EOFError):
        raise SourceError(f"{origin}: не удалось прочитать изображение") from None
    return [symbol.data.decode("utf-8", "replace") for symbol in found
            if symbol.type == "QRCODE"]


def _with_zbarimg(data, ctx):
    import subprocess
    tool = ctx.tool("zbarimg", "python3-pyzbar или zbar-tools")
    proc = subprocess.run([tool, "--raw", "-q", "-"], input=data, capture_output=True,
                          check=False)
    if proc.returncode not in (0, 4):
        reason = proc.stderr.decode("utf-8", "replace").strip().splitlines()
        raise SourceError(f"{ctx.origin}: zbarimg не прочитал изображение"
                          + (f": {reason[-1]}" if reason else ""))
    return proc.stdout.decode("utf-8", "replace").splitlines()


def read(data, ctx):
    texts = _with_pyzbar(data, ctx.origin)
    if texts is None:
        texts = _with_zbarimg(data, ctx)
    texts = [t for t in texts if t.strip()]
    if not texts:
        raise SourceError(f"{ctx.origin}: в изображении не найден QR-код")
    return ctx.links("\n".join(texts), ctx.origin)


FORMATS = (
    Format("QR-коды в изображении (экспорт Google Authenticator, ссылки otpauth://)",
           recognise, read, needs=("python3-pyzbar", "python3-pil")),
)

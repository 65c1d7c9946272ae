"""The program under test, copied where another account can run it."""
import glob
import os
import shutil


def readable_copy(binary, folder):
    """Copies the program, its core library and the modules it loads from beside itself
    (libgaugelet-core.so, gaugelet-*.so) into
    folder, open to every account, and gives the copy's path. The tests run the program as the
    session's account (nobody, when they run as root), which may not reach into a build folder
    inside a private home."""
    os.makedirs(folder, exist_ok=True)
    os.chmod(folder, 0o755)
    beside = os.path.dirname(binary)
    libraries = glob.glob(os.path.join(beside, "libgaugelet-*.so")) + glob.glob(os.path.join(beside, "gaugelet-*.so"))
    for path in [binary] + sorted(libraries):
        copy = os.path.join(folder, os.path.basename(path))
        shutil.copyfile(path, copy)
        os.chmod(copy, 0o755)
    return os.path.join(folder, os.path.basename(binary))

"""The packages that CPack makes from a build tree, each time in a folder of the caller's, as
the checks of a .zip read them."""

import glob
import os
import subprocess
from typing import List


def made_zips(cpack: str, config: str, folder: str) -> List[str]:
    """Has CPack (`cpack`, with the build tree's CPackConfig.cmake) make the .zip in `folder`;
    the paths of what it made."""
    subprocess.run([cpack, "--config", config, "-B", folder], check=True,
                   stdout=subprocess.DEVNULL)
    return sorted(glob.glob(os.path.join(folder, "*.zip")))

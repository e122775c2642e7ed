# Guards Tavisk's editor in a real host's window (Ardour 7's GUI under Xvfb): a view the host cannot
# attach, an editor helper that never starts, opens its window outside the host's plug-in window, does
# not fill the view, does not follow it when the window is resized or never shows its page, and an
# editor whose helper or WebKit processes outlive the host or keep it from quitting cleanly.
"""Real-host GUI test. The bundle comes from REALHOST_PRODUCT_BUNDLE (Tavisk.vst3); the screenshot of
the host's plug-in window goes to REALHOST_SCREENSHOT_DIR (default: editor-screenshots in the current
folder) as ardour-editor.png. Skipped when the bundle is not given or Xvfb, xdotool or Ardour's GUI is
missing. Run as
  REALHOST_PRODUCT_BUNDLE=... python3 realhost_gui_test.py -v
"""

import os
import sys
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import ardour_gui  # noqa: E402
from ardour_host import ArdourError, exit_on_sigterm  # noqa: E402

PRODUCT_BUNDLE = os.environ.get("REALHOST_PRODUCT_BUNDLE")
SCREENSHOT_DIR = os.environ.get("REALHOST_SCREENSHOT_DIR", "editor-screenshots")
SCREENSHOT = os.path.join(SCREENSHOT_DIR, "ardour-editor.png")


@unittest.skipUnless(PRODUCT_BUNDLE, "REALHOST_PRODUCT_BUNDLE names no bundle")
class TaviskEditorInArdour(unittest.TestCase):
    def test_ardour_shows_the_plugins_own_editor_and_quits_cleanly(self):
        try:
            ardour_gui.require_gui()
        except ardour_gui.GuiMissing as missing:
            self.skipTest(str(missing))
        try:
            run = ardour_gui.open_editor_in_ardour(PRODUCT_BUNDLE, "Tavisk", SCREENSHOT)
        except ArdourError as error:
            self.fail(str(error))
        print("\nscreenshot: %s (%d colours in the editor's part)" % (run.screenshot, run.colours),
              file=sys.stderr)

        # The helper's window fills the window the host handed to the view, and belongs to a process
        # started under this host.
        self.assertEqual(run.editor_window, run.view_parent,
                         "the editor window does not cover the host's view window")
        self.assertIn((run.editor_pid, "tavisk-editor"), run.seen_processes,
                      "the editor window's process is not a tavisk-editor started under the host")
        # Made larger, the host's window for the view grows and the editor's window grows with it.
        self.assertNotEqual(run.resized_view_parent, run.view_parent,
                            "the host did not resize the view's window")
        self.assertEqual(run.resized_editor_window, run.resized_view_parent,
                         "the editor window did not follow the host's view window")
        # The host kept the window as open with the plug-in's own editor, not its generic controls.
        self.assertEqual((run.saved_window_state.get("visible"), run.saved_window_state.get("custom-ui")),
                         ("1", "1"), "the saved session's plug-in window: %s" % run.saved_window_state)

        self.assertEqual(run.exit_status, 0, "Ardour's exit status after Ctrl+Q")
        left = [p for p in run.left_processes if p[1].startswith(ardour_gui.EDITOR_PROCESS_PREFIXES)]
        self.assertEqual(left, [], "the editor's processes outlived the host")


if __name__ == "__main__":
    exit_on_sigterm()
    unittest.main()

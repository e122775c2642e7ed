# Guards the bundles in a host not written here (headless Ardour 7): scan, buses, note timing, velocity.
"""Real-host tests. The bundles come from the environment:

  REALHOST_TEST_PLUGIN     the VST3 layer's test plug-in (it transposes notes)
  REALHOST_PRODUCT_BUNDLE  Tavisk.vst3

A suite whose bundle is not given is skipped. Run one test as, for example,
  REALHOST_TEST_PLUGIN=... python3 realhost_test.py LayerEchoInArdour.test_scanner_lists_classes_and_buses
"""

import json
import math
import os
import sys
import tempfile
import unittest
import unittest.mock

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import ardour_host  # noqa: E402
from ardour_host import (ArdourError, ControlChange, Note, PlayResult, exit_on_sigterm,  # noqa: E402
                         parse_state_blob, play, play_and_save, remove_host_parameter_copies, reopen_and_play,
                         saved_chunk, scan, state_blob)

RATE = 48000
MAX_DELAY_SAMPLES = 0.05 * RATE
MAX_VELOCITY_STEP = 32

TEST_PLUGIN = os.environ.get("REALHOST_TEST_PLUGIN")
PRODUCT_BUNDLE = os.environ.get("REALHOST_PRODUCT_BUNDLE")

# Times are whole multiples of two ticks (25 samples at 120 bpm and 48 kHz), so the host places them
# exactly; several fall inside the host's 1024-sample blocks rather than on their edges.
LAYER_NOTES = [
    Note(2050, 48, 64, 3000),
    Note(4800, 60, 100, 4800),
    Note(12025, 62, 1, 2400),
    Note(12025, 64, 127, 2400),
    Note(30700, 70, 90, 1200),
    Note(47975, 115, 33, 100),
]

# Distinct pitches, so every output note names its input; lengths above 50 ms, so a delayed note-on
# still comes before its own note-off; velocities at both ends of the range.
PRODUCT_NOTES = [
    Note(4800, 60, 100, 4800),
    Note(10825, 61, 1, 4800),
    Note(16800, 62, 127, 4800),
    Note(22850, 63, 64, 4800),
    Note(22850, 64, 20, 4800),
    Note(28975, 65, 110, 6000),
    Note(35000, 66, 2, 4800),
    Note(41025, 67, 126, 4800),
    Note(47000, 68, 45, 4800),
    Note(53075, 69, 80, 4800),
    Note(59100, 70, 33, 4800),
    Note(65000, 71, 90, 4800),
]

PRODUCT_NAME = "Tavisk"
PRODUCT_UID = "67DFAB3068DFACC369DFAE566ADFAFE9"
PRODUCT_PARAMS = {0: ("On", 0.0, 1.0), 1: ("Timing", 0.0, 1.0), 2: ("Velocity Rand", 0.0, 1.0),
                  3: ("Seed", 0.0, 65535.0)}
SEED = 12345


def tolerance(result: PlayResult) -> int:
    """Samples a recorded time may be off by: one tick of the host's MIDI clock, plus rounding."""
    return math.ceil(result.tick_samples) + 1


def by_pitch(notes):
    table = {}
    for n in notes:
        table.setdefault(n.pitch, []).append(n)
    return table


class HostAssertions(unittest.TestCase):
    def assert_scan(self, bundle, name, uid):
        result = scan(bundle)
        self.assertEqual(result.class_count, 2, result.log)
        self.assertEqual(result.classes, [(0, name, "Audio Module Class")], result.log)
        self.assertEqual(result.skipped, ["Component Controller Class"], result.log)
        buses = {(media, direction): n for media, direction, kind, n in result.buses if kind == "kMain"}
        self.assertEqual(buses, {("kAudio", "kInput"): 0, ("kAudio", "kOutput"): 0,
                                 ("kEvent", "kInput"): 1, ("kEvent", "kOutput"): 1}, result.log)
        for key, value in {"uid": uid, "name": name, "vendor": "Quarn Music", "category": "Fx",
                           "version": "0.1.0", "sdk-version": "VST 3.8.1", "n_inputs": "0", "n_outputs": "0",
                           "n_midi_inputs": "1", "n_midi_outputs": "1"}.items():
            self.assertEqual(result.cache.get(key), value, "cache entry %s" % key)

    def assert_event_ports(self, result: PlayResult):
        self.assertEqual(result.ports, [("in", 0, "Event In"), ("out", 0, "Event Out")])

    def assert_matched(self, result: PlayResult, inputs, pitch_shift=0):
        """One output note for each input note, found by its (shifted) pitch; returns the pairs."""
        self.assertEqual(result.sample_rate, RATE)
        self.assertEqual(result.inputs, sorted(inputs, key=lambda n: (n.time, n.pitch)),
                         "the host did not place the input notes as given")
        outputs = by_pitch(result.outputs)
        self.assertEqual(len(result.outputs), len(inputs), "output notes: %s" % result.outputs)
        pairs = []
        for note in inputs:
            found = outputs.get(note.pitch + pitch_shift, [])
            self.assertEqual(len(found), 1, "output for %s: %s" % (note, found))
            pairs.append((note, found[0]))
        return pairs


@unittest.skipUnless(TEST_PLUGIN, "REALHOST_TEST_PLUGIN names no bundle")
class LayerEchoInArdour(HostAssertions):
    """The VST3 layer's test plug-in, which proves the driver: its output is known exactly."""

    def test_scanner_lists_classes_and_buses(self):
        self.assert_scan(TEST_PLUGIN, "Layer Echo", "1A2B3C4D5E6F708192A3B4C5D6E7F809")

    def test_notes_pass_transposed_with_their_timing(self):
        # Normalized 17/24 is +5 semitones on the plug-in's -12..+12 scale.
        result = play(TEST_PLUGIN, "Layer Echo", LAYER_NOTES, {0: 17 / 24}, sample_rate=RATE)
        self.assert_event_ports(result)
        self.assertEqual(result.params, {0: (0, "Transpose", -12.0, 12.0)})
        tol = tolerance(result)
        for note, out in self.assert_matched(result, LAYER_NOTES, pitch_shift=5):
            with self.subTest(note=note):
                self.assertEqual(out.velocity, note.velocity)
                self.assertLessEqual(abs(out.time - note.time), tol)
                self.assertLessEqual(abs(out.length - note.length), 2 * tol)

    def test_missing_host_or_plugin_ends_with_a_reason(self):
        with self.assertRaisesRegex(ArdourError, "VST3 plug-in 'No Such Plug-in' not found.*Layer Echo"):
            play(TEST_PLUGIN, "No Such Plug-in", LAYER_NOTES[:1], sample_rate=RATE)
        with unittest.mock.patch.object(ardour_host, "ARDOUR_LUA", "no-such-ardour7-lua"):
            with self.assertRaisesRegex(ArdourError, "Ardour 7 is not installed"):
                play(TEST_PLUGIN, "Layer Echo", LAYER_NOTES[:1], sample_rate=RATE)

    def test_a_host_that_dies_is_reported_with_the_step_it_was_in(self):
        # A stand-in for ardour7-lua that gets as far as the plug-in and then crashes.
        with tempfile.TemporaryDirectory(prefix="realhost-test-") as folder:
            host = os.path.join(folder, "ardour7-lua")
            with open(host, "w", encoding="utf-8") as f:
                f.write("#!/bin/sh\nprintf 'stage\\tplug-in\\n' >\"$REALHOST_RESULT\"\nkill -SEGV $$\n")
            os.chmod(host, 0o755)
            with unittest.mock.patch.object(ardour_host, "ARDOUR_LUA", host):
                with self.assertRaisesRegex(ArdourError,
                                            r"status -11 before finishing \(last stage: plug-in\)"):
                    play(TEST_PLUGIN, "Layer Echo", LAYER_NOTES[:1], sample_rate=RATE)


@unittest.skipUnless(PRODUCT_BUNDLE, "REALHOST_PRODUCT_BUNDLE names no bundle")
class TaviskInArdour(HostAssertions):
    def play_product(self, on, timing, velocity_rand):
        params = {0: on, 1: timing, 2: velocity_rand, 3: SEED / 65535}
        result = play(PRODUCT_BUNDLE, PRODUCT_NAME, PRODUCT_NOTES, params, sample_rate=RATE)
        self.assertEqual(result.plugin[:2], (PRODUCT_NAME, "Quarn Music"))
        self.assertEqual(result.plugin[3], PRODUCT_UID)
        self.assert_event_ports(result)
        shown = {pid: (name, lower, upper) for pid, (_, name, lower, upper) in result.params.items()}
        self.assertEqual(shown, PRODUCT_PARAMS)
        self.assertAlmostEqual(result.applied[3][1], SEED, places=3)
        return result

    def test_scanner_lists_classes_and_buses(self):
        self.assert_scan(PRODUCT_BUNDLE, PRODUCT_NAME, PRODUCT_UID)

    def test_switched_off_passes_notes_unchanged(self):
        # Timing and velocity randomness at their maximum: only the switch keeps the notes as they are.
        result = self.play_product(on=0.0, timing=1.0, velocity_rand=1.0)
        tol = tolerance(result)
        for note, out in self.assert_matched(result, PRODUCT_NOTES):
            with self.subTest(note=note):
                self.assertEqual(out.velocity, note.velocity)
                self.assertLessEqual(abs(out.time - note.time), tol)
                self.assertLessEqual(abs(out.time + out.length - note.time - note.length), tol)

    def test_randomized_notes_stay_within_bounds_and_repeat(self):
        first = self.play_product(on=1.0, timing=1.0, velocity_rand=1.0)
        tol = tolerance(first)
        moved = changed = 0
        for note, out in self.assert_matched(first, PRODUCT_NOTES):
            with self.subTest(note=note):
                delay = out.time - note.time
                self.assertGreaterEqual(delay, -tol, "a note came out early")
                self.assertLessEqual(delay, MAX_DELAY_SAMPLES + tol, "a note came out more than 50 ms late")
                self.assertLessEqual(abs(out.velocity - note.velocity), MAX_VELOCITY_STEP)
                self.assertTrue(1 <= out.velocity <= 127)
                # Note-offs are never delayed.
                self.assertLessEqual(abs(out.time + out.length - note.time - note.length), tol)
                moved += delay > tol
                changed += out.velocity != note.velocity
        # With both amounts at full scale, twelve notes that all stay put mean the effect never ran.
        self.assertGreater(moved, 0, "no note was delayed: %s" % first.outputs)
        self.assertGreater(changed, 0, "no velocity changed: %s" % first.outputs)

        second = self.play_product(on=1.0, timing=1.0, velocity_rand=1.0)
        self.assertEqual(second.outputs, first.outputs, "a second run of the host gave other notes")

    def test_cc74_drives_timing_through_the_state_cc_map(self):
        # Guards the MIDI mapping in a real host: Ardour never passes control changes to the plug-in as
        # events, it asks getMidiControllerAssignment (on its audio thread) and turns a mapped one into a
        # parameter change at its sample. A controller that answers no assignment, answers from a map it
        # never adopted from the state, or names the wrong parameter leaves every note where Timing's
        # default puts it instead of following CC 74.
        preset = state_blob(PRODUCT_UID, json.dumps({"ccMap": CC74_TIMING_MAP}).encode("utf-8"))
        params = {0: 1.0, 2: 0.0, 3: SEED / 65535}
        driven = play(PRODUCT_BUNDLE, PRODUCT_NAME, PRODUCT_NOTES, params, sample_rate=RATE,
                      controls=CC74_MOVES, preset=("Quarn Music", PRODUCT_NAME, preset))
        self.assertEqual(driven.controls, CC74_MOVES, "the host did not place the control changes as given")
        # The same notes at full timing, without the map: the hashed delay of each note.
        full = self.play_product(on=1.0, timing=1.0, velocity_rand=0.0)
        tol = tolerance(driven)
        reference = dict(self.assert_matched(full, PRODUCT_NOTES))
        value_at = {}
        for note in PRODUCT_NOTES:
            value_at[note] = [c.value for c in CC74_MOVES if c.time <= note.time][-1]
        for value in (0, 127):
            delayed = [n for n in PRODUCT_NOTES if value_at[n] == value and reference[n].time - n.time > tol]
            self.assertTrue(delayed, "at full timing no note after CC 74 = %d is delayed: %s"
                            % (value, full.outputs))
        for note, out in self.assert_matched(driven, PRODUCT_NOTES):
            with self.subTest(note=note, cc74=value_at[note]):
                self.assertEqual(out.velocity, note.velocity)
                self.assertLessEqual(abs(out.time + out.length - note.time - note.length), tol)
                expected = note.time if value_at[note] == 0 else reference[note].time
                self.assertLessEqual(abs(out.time - expected), tol,
                                     "after CC 74 = %d: %s, at full timing %s" % (value_at[note], out,
                                                                                reference[note]))


# CC 74 on any channel drives Timing; the host hands the plug-in value/127 as Timing's normalized value.
CC74_TIMING_MAP = {"version": 1, "bindings": [{"cc": 74, "path": "tavisk.timing"}]}
# Timing off for notes 60..64, full for 65..68 (their delayed note-ons, at most 50 ms, come before the
# next move), off again for 69..71.
CC74_MOVES = [ControlChange(0, 0, 74, 0), ControlChange(26000, 0, 74, 127), ControlChange(50500, 0, 74, 0)]


# Two bindings with every member the map keeps, written as the plug-in writes them back.
CC_MAP = {"version": 1, "bindings": [
    {"cc": 74, "path": "tavisk.timing", "channel": 2, "min": 0.25, "max": 0.75, "curve": "exp"},
    {"cc": 1, "path": "tavisk.velocityRand", "takeover": "pickup", "enabled": False},
]}
# Each host run takes a few seconds; three of them stay within the test's 60 s.
SESSION_RUN_TIMEOUT = 18.0


def saved_state(session, part="Comp") -> dict:
    """The plug-in's state document in the chunk the host saved for the session: the component's
    ("Comp") or the controller's ("Cont")."""
    class_id, chunks = parse_state_blob(saved_chunk(session))
    if class_id != PRODUCT_UID or part not in chunks:
        raise AssertionError("the saved chunk holds no %s part of the plug-in's state: %s %s"
                             % (part, class_id, sorted(chunks)))
    return json.loads(chunks[part].decode("utf-8"))


def component_state(session) -> dict:
    return saved_state(session, "Comp")


@unittest.skipUnless(PRODUCT_BUNDLE, "REALHOST_PRODUCT_BUNDLE names no bundle")
class TaviskSessionInArdour(HostAssertions):
    # Guards the plug-in's saved state through the host: a getState that leaves out a setting or the CC
    # map, or a setState (run by the host after setActive and setProcessing) that does not bring them
    # back, gives other notes or another map after the session is reopened in a new host process. A
    # controller that does not take the values from the component's state leaves the host showing
    # other values than the plug-in plays; one that does not save the map leaves no controller part.
    def test_reopened_session_plays_the_same_notes_and_keeps_the_cc_map(self):
        params = {0: 1.0, 1: 0.7, 2: 0.6, 3: SEED / 65535}
        # The host loads the CC map into the plug-in as a preset: a state document holding only the map,
        # which leaves the parameters as they are.
        preset = state_blob(PRODUCT_UID, json.dumps({"ccMap": CC_MAP}).encode("utf-8"))
        with tempfile.TemporaryDirectory(prefix="realhost-session-") as folder:
            session = os.path.join(folder, "session")
            saved = play_and_save(PRODUCT_BUNDLE, PRODUCT_NAME, session, PRODUCT_NOTES, params,
                                  preset=("Quarn Music", PRODUCT_NAME, preset), sample_rate=RATE,
                                  timeout=SESSION_RUN_TIMEOUT)
            tol = tolerance(saved)
            pairs = self.assert_matched(saved, PRODUCT_NOTES)
            # At the defaults the plug-in passes notes unchanged: moved notes show that the settings, and
            # after a restore the restored settings, are what plays.
            self.assertGreater(sum(out.time - note.time > tol for note, out in pairs), 0, saved.outputs)
            self.assertGreater(sum(out.velocity != note.velocity for note, out in pairs), 0, saved.outputs)
            first = component_state(session)
            self.assertEqual(first.get("ccMap"), CC_MAP)
            self.assertAlmostEqual(first["params"]["tavisk.timing"], 0.7, places=6)
            self.assertAlmostEqual(first["params"]["tavisk.velocityRand"], 0.6, places=6)
            self.assertEqual(first["params"]["tavisk.seed"], SEED)
            # The controller keeps the map it took from the component's state and saves it as its part.
            self.assertEqual(saved_state(session, "Cont"), {"ccMap": CC_MAP})
            # The host's own values of the parameters, by the host's index, as plain values.
            expected = {saved.params[pid][0]: saved.params[pid][2] + value * (saved.params[pid][3] -
                                                                             saved.params[pid][2])
                        for pid, value in params.items()}
            self.assert_host_values(saved, expected)

            # A new host process; the host also restores its own copies of the parameter values.
            reopened = reopen_and_play(PRODUCT_BUNDLE, PRODUCT_NAME, session, sample_rate=RATE,
                                       timeout=SESSION_RUN_TIMEOUT)
            self.assertEqual(reopened.inputs, saved.inputs)
            self.assertEqual(reopened.outputs, saved.outputs, "the reopened session played other notes")
            self.assertEqual(component_state(session), first)
            self.assert_host_values(reopened, expected)

            # Only the plug-in's own chunk is left to bring the settings and the map back.
            self.assertGreater(remove_host_parameter_copies(session), 0)
            alone = reopen_and_play(PRODUCT_BUNDLE, PRODUCT_NAME, session, sample_rate=RATE,
                                    timeout=SESSION_RUN_TIMEOUT)
            self.assertEqual(alone.inputs, saved.inputs)
            self.assertEqual(alone.outputs, saved.outputs,
                             "without the host's parameter copies the chunk did not restore the settings")
            self.assertEqual(component_state(session), first)
            # The controller took the values from the component's state, and the host read its own
            # values back from the controller.
            self.assert_host_values(alone, expected)
            self.assertEqual(saved_state(session, "Cont"), {"ccMap": CC_MAP})

    def assert_host_values(self, result: PlayResult, expected):
        self.assertEqual(sorted(result.values), sorted(expected), result.values)
        for index, plain in expected.items():
            self.assertAlmostEqual(result.values[index], plain, places=3,
                                   msg="the host's value of parameter %d: %s" % (index, result.values))


if __name__ == "__main__":
    exit_on_sigterm()
    unittest.main()

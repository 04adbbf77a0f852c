'''Stand-in of the video daemon com.velmora.common.Video1 for the bench.

One object, /com/velmora/common/Video1, interface com.velmora.common.Video1.Control, with the
members the video client calls: the capture and playback methods and the input switch
StartCapture (i, 1 the remote camera, 0 the local one), each answering an int32 that a test sets
(0 until then), GetPlaybackProgress ("bbbdxx"), every property in its exact type, and
the growth signals VideoGrew, DruvetGrew and AutoLogGrew ("sb"). A client's Set of a writable
property stores the value when it has the property's type and announces it with
PropertiesChanged; a read-only property, an unknown one and a value of another type are refused.
dbusmock records every method call.

Parameters (a JSON object):
  "set": {"Name": ["i", 1], ...}   replace or add property values, any type
  "act": true                      act as the video daemon does (below)

Acting, a method that answers 0 also does what the daemon does, and announces every property it
changes in one PropertiesChanged: a recording start (video, Druvet, automatic log) writes a small
file at its video path and at its thumbnail path (when given) and sets its state to 1 and its file
name to the path; pause sets 2 and resume 1 again (only from 1 and 2); stop sets 0, empties the
file name and keeps it as the previous one; StartPlayback sets PlaybackState 1, PlaybackFilename
and PlaybackRate, pause/resume/stop as for a recording; SeekPlayback sets PlaybackPosition;
Snapshot writes a small file at its path. A method answering anything else changes nothing.

Test controls, on org.freedesktop.DBus.Mock of the object:
  SetValues(s json)              store {"Name": [signature, value], ...} as given (the type
                                 included, the wrong one too) and emit one PropertiesChanged
  SetAnswer(s method, i answer)  what a capture or playback method answers from now on
  SetDelay(s method, d seconds)  a method that holds the daemon this long before it acts and
                                 answers (Ping included), as a late video daemon does
  Grow(s member, s path, b near) emit the growth signal `member` with the path and the flag
dbusmock's own EmitSignal sends anything else (a growth signal the client cannot read, say), and
its AddMethod replaces a method's reply.
'''

import json
import os
import sys
import time

import dbus
import dbusmock
from dbusmock import MOCK_IFACE

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wire_types import store, typed, typed_values, written  # noqa: E402

BUS_NAME = 'com.velmora.common.Video1'
MAIN_OBJ = '/com/velmora/common/Video1'
MAIN_IFACE = 'com.velmora.common.Video1.Control'
SYSTEM_BUS = False

# The capture and playback methods: name, input signature. Each answers "i".
ANSWERED = [
    ('StartRecording', 'sssuuu'), ('StopRecording', ''), ('PauseRecording', ''), ('ResumeRecording', ''),
    ('StartDruvet', 'sssuuu'), ('StopDruvet', ''), ('PauseDruvet', ''), ('ResumeDruvet', ''),
    ('StartAutoLog', 'sssuuu'), ('StopAutoLog', ''), ('PauseAutoLog', ''), ('ResumeAutoLog', ''),
    ('Snapshot', 'suuu'), ('SetMotionDetectionPeriod', 'u'),
    ('StartPlayback', 'sd'), ('StopPlayback', 'b'), ('PausePlayback', ''), ('ResumePlayback', ''),
    ('SeekPlayback', 'i'),
    ('StartCapture', 'i'),
]


GROWTH_SIGNALS = ['VideoGrew', 'DruvetGrew', 'AutoLogGrew']

# Every property: name, type, access, the value the stand-in starts with.
PROPERTIES = [
    ('OrsikCapable', 'b', 'read', False),
    ('AutoRotateCapable', 'b', 'read', True),
    ('CameraRollAngle', 's', 'read', '12.5'),
    ('CameraRollAngleRaw', 'i', 'read', 125),
    ('CameraPitchAngle', 'i', 'read', -30),
    ('RotationOverrideAngle', 's', 'readwrite', '0'),
    ('RotationEnabled', 'b', 'readwrite', True),
    ('RotationSteps', 's', 'readwrite', '90'),
    ('CaptureZoom', 'd', 'readwrite', 1.0),
    ('CaptureZoomMin', 'd', 'read', 1.0),
    ('CaptureZoomMax', 'd', 'read', 4.0),
    ('CapturePanX', 'd', 'readwrite', 0.0),
    ('CapturePanXMin', 'd', 'read', -1.0),
    ('CapturePanXMax', 'd', 'read', 1.0),
    ('CapturePanY', 'd', 'readwrite', 0.0),
    ('CapturePanYMin', 'd', 'read', -1.0),
    ('CapturePanYMax', 'd', 'read', 1.0),
    ('PlaybackRate', 'd', 'readwrite', 1.0),
    ('PlaybackDuration', 'x', 'read', 0),
    ('PlaybackPosition', 'x', 'read', 0),
    ('RecordingState', 'i', 'read', 0),
    ('PlaybackState', 'i', 'read', 0),
    ('DruvetState', 'i', 'read', 0),
    ('AutoLogState', 'i', 'read', 0),
    ('RecordingFilename', 's', 'read', ''),
    ('PlaybackFilename', 's', 'read', ''),
    ('DruvetFilename', 's', 'read', ''),
    ('AutoLogFilename', 's', 'read', ''),
    ('PreviousRecordingFilename', 's', 'read', ''),
    ('PreviousDruvetFilename', 's', 'read', ''),
    ('PreviousAutoLogFilename', 's', 'read', ''),
    ('SystemMicMute', 'b', 'readwrite', False),
    ('StreamJpegQuality', 'i', 'readwrite', 80),
    ('StreamTcpQueueSize', 'i', 'readwrite', 4),
    ('TcpLiveStreamEnabled', 'b', 'readwrite', False),
    ('CaptureAutogain', 'b', 'readwrite', True),
    ('CaptureBrightness', 'i', 'readwrite', 50),
    ('CaptureContrast', 'i', 'readwrite', 50),
    ('CaptureHue', 'i', 'readwrite', 0),
    ('CaptureSaturation', 'i', 'readwrite', 50),
    ('DisplayContent', 's', 'read', 'live'),
    ('InactiveCaptures', 'as', 'read', []),
    ('ActiveCaptures', 'as', 'read', []),
    ('PausedCaptures', 'as', 'read', []),
    ('OverlayUserText', '(iisis)', 'readwrite', [0, 0, '', 0, '']),
]


def _answer(name):
    def method(self, *args):
        # A late daemon: it does the work only after the delay, and answers after it.
        delay = self.vd_delays.get(name, 0)
        if delay > 0:
            time.sleep(delay)
        answer = self.vd_answers.get(name, 0)
        if answer == 0 and self.vd_act:
            _act(self, name, args)
        return dbus.Int32(answer)

    return method


# The kinds of recording: the method names' part, the state and file-name properties.
RECORDINGS = {
    'Recording': ('RecordingState', 'RecordingFilename', 'PreviousRecordingFilename'),
    'Druvet': ('DruvetState', 'DruvetFilename', 'PreviousDruvetFilename'),
    'AutoLog': ('AutoLogState', 'AutoLogFilename', 'PreviousAutoLogFilename'),
    'Playback': ('PlaybackState', 'PlaybackFilename', None),
}

# What a started recording or a snapshot writes: enough bytes to have a size.
SMALL_FILE = b'\xff\xd8velmora-bench\xff\xd9'


def _write_small_file(path):
    # A folder that is not there leaves the file out, as a daemon that cannot write goes on.
    if path:
        try:
            with open(path, 'wb') as f:
                f.write(SMALL_FILE)
        except OSError:
            pass


def _act(self, name, args):
    values = {}
    if name == 'Snapshot':
        _write_small_file(args[0])
        return
    if name == 'SeekPlayback':
        values['PlaybackPosition'] = dbus.Int64(args[0])
    for kind, (state, filename, previous) in RECORDINGS.items():
        if not name.endswith(kind):
            continue
        now = int(self.props[MAIN_IFACE][state])
        if name.startswith('Start'):
            if kind == 'Playback':
                values['PlaybackRate'] = dbus.Double(args[1])
            else:
                _write_small_file(args[0])
                _write_small_file(args[2])
            values[state] = dbus.Int32(1)
            values[filename] = dbus.String(args[0])
        elif name.startswith('Stop') and now != 0:
            if previous:
                values[previous] = self.props[MAIN_IFACE][filename]
            values[state] = dbus.Int32(0)
            values[filename] = dbus.String('')
        elif name.startswith('Pause') and now == 1:
            values[state] = dbus.Int32(2)
        elif name.startswith('Resume') and now == 2:
            values[state] = dbus.Int32(1)
    if values:
        store(self, MAIN_IFACE, values)


def _set_property(self, iface, name, value):
    access = {p[0]: (p[1], p[2]) for p in PROPERTIES}
    store(self, MAIN_IFACE, {name: written(access, MAIN_IFACE, iface, name, value)})


def load(mock, parameters):
    values = {p[0]: typed(p[1], p[3]) for p in PROPERTIES}
    for name, pair in parameters.get('set', {}).items():
        values[name] = typed(pair[0], pair[1])
    mock.props.setdefault(MAIN_IFACE, {}).update(dbus.Dictionary(values, signature='sv'))
    mock.vd_answers = {}
    mock.vd_delays = {}
    mock.vd_act = bool(parameters.get('act', False))
    for name, in_sig in ANSWERED:
        mock.AddMethod(MAIN_IFACE, name, in_sig, 'i', _answer(name))
    mock.AddMethod(MAIN_IFACE, 'GetPlaybackProgress', '', 'bbbdxx',
                   lambda self: (False, False, False, dbus.Double(0.0), dbus.Int64(0), dbus.Int64(0)))
    mock.AddMethod(dbus.PROPERTIES_IFACE, 'Set', 'ssv', '', _set_property)


@dbus.service.method(MOCK_IFACE, in_signature='s', out_signature='')
def SetValues(self, values_json):
    store(self, MAIN_IFACE, typed_values(json.loads(values_json)))


@dbus.service.method(MOCK_IFACE, in_signature='si', out_signature='')
def SetAnswer(self, method, answer):
    if method not in dict(ANSWERED):
        raise dbus.exceptions.DBusException(f'no method {method}', name='org.freedesktop.DBus.Error.UnknownMethod')
    self.vd_answers[method] = int(answer)


@dbus.service.method(MOCK_IFACE, in_signature='sd', out_signature='')
def SetDelay(self, method, seconds):
    if method not in dict(ANSWERED):
        raise dbus.exceptions.DBusException(f'no method {method}', name='org.freedesktop.DBus.Error.UnknownMethod')
    self.vd_delays[method] = float(seconds)


@dbus.service.method(MOCK_IFACE, in_signature='ssb', out_signature='')
def Grow(self, member, path, near_limit):
    if member not in GROWTH_SIGNALS:
        raise dbus.exceptions.DBusException(f'no signal {member}', name='org.freedesktop.DBus.Error.UnknownMethod')
    self.EmitSignal(MAIN_IFACE, member, 'sb', [dbus.String(path), dbus.Boolean(near_limit)])

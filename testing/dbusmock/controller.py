'''Stand-in of the controller's service com.velmora.common.Controller1 for the bench.

One object, /com/velmora/common/Controller1, interface com.velmora.common.Controller1.Control,
with every method and property of the controller in its exact signature, for the replies the
controller itself never gives (a success where it refuses, a time, a zone) and for replies of
another signature. Each method records its call (dbusmock's call log) and answers its reply: by
default the one in REPLIES, else as set with SetReply. The properties start with the values in
PROPERTIES; dbusmock's own Set stores what a client writes.

Parameters (a JSON object):
  "replies": {"GetTime": [2030, 1, 2, 3, 4, 5, false], ...}   replies at start, as SetReply takes them
  "set": {"Name": ["s", "value"], ...}   replace or add property values, any type

Test controls, on org.freedesktop.DBus.Mock of the object:
  SetReply(s member, s json)   the member answers the values of the JSON list, one per complete
                               type of its reply signature
A reply of another signature is set with dbusmock's AddMethod on the object.
'''

import json
import os
import sys

import dbus
import dbusmock
from dbusmock import MOCK_IFACE

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wire_types import typed  # noqa: E402

BUS_NAME = 'com.velmora.common.Controller1'
MAIN_OBJ = '/com/velmora/common/Controller1'
MAIN_IFACE = 'com.velmora.common.Controller1.Control'
SYSTEM_BUS = False

# member: (in, out)
METHODS = {
    'Snapshot': ('uuu', 'sis'),
    'Screenshot': ('s', 'sis'),
    'VideoRecordStart': ('uuu', 'is'),
    'VideoRecordStop': ('', 'is'),
    'VideoRecordPause': ('', 'is'),
    'VideoRecordResume': ('', 'is'),
    'VideoPlaybackStart': ('sd', 'is'),
    'VideoPlaybackStop': ('b', 'is'),
    'VideoPlaybackPause': ('', 'is'),
    'VideoPlaybackResume': ('', 'is'),
    'VideoPlaybackSeek': ('i', 'is'),
    'DruvetRecordStart': ('uuu', 'is'),
    'DruvetRecordStop': ('', 'is'),
    'DruvetRecordPause': ('', 'is'),
    'DruvetRecordResume': ('', 'is'),
    'AutoLogRecordStart': ('uuu', 'is'),
    'AutoLogRecordStop': ('', 'is'),
    'AutoLogRecordPause': ('', 'is'),
    'AutoLogRecordResume': ('', 'is'),
    'PlayAudio': ('s', ''),
    'SetTime': ('iiiiiibb', ''),
    'SetTimeSecs': ('ib', ''),
    'GetTime': ('b', 'iiiiiib'),
    'GetTimeSecs': ('b', 'ib'),
    'SetDst': ('b', ''),
    'SetTimezone': ('s', ''),
    'SetTimeGPS': ('', ''),
    'SetTimezoneGPS': ('', ''),
    'SetTimezoneUTC': ('ib', ''),
    'GetTimezoneFromUTC': ('ib', 's'),
}

# The default replies; a code and text pair is a success with the member's name as text.
REPLIES = {
    'Snapshot': ['/media/job/snapshot.jpeg', 0, 'Snapshot'],
    'Screenshot': ['/media/shots/screen.png', 0, 'Screenshot'],
    'GetTime': [2024, 3, 31, 2, 30, 15, True],
    'GetTimeSecs': [1711848615, False],
    'GetTimezoneFromUTC': ['Europe/Berlin'],
}

# name: (type, access, initial value)
PROPERTIES = {
    'VideoPlaybackRate': ('d', 'readwrite', 1.5),
    'KeypadBeepEnabled': ('b', 'readwrite', False),
    'Sonde': ('b', 'readwrite', False),
    'MicEnabled': ('b', 'readwrite', False),
    'SpkrEnabled': ('b', 'readwrite', False),
    'SpkrVolume': ('i', 'readwrite', 7),
    'AudioFiles': ('as', 'read', ['beep.wav', 'chime.wav']),
    'GetDst': ('b', 'read', False),
    'GetTimezone': ('s', 'read', 'Europe/London'),
    'GetTimezoneList': ('as', 'read', ['Europe/London', 'Europe/London DST']),
    'GetTimeSourceAvailable': ('i', 'read', 2),
}

SIGNALS = {
    'CaptureError': 'is',
    'CaptureSizeLimitReached': 'is',
    'PlaybackError': 'is',
    'TimeChanged': 'iiiiiib',
    'TimezoneChanged': 's',
}


def typed_reply(out, values):
    '''The values of a reply, one per complete type of `out`; a tuple for several.'''
    types = list(dbus.Signature(out))
    if len(types) != len(values):
        raise ValueError(f'{out!r} takes {len(types)} values')
    converted = [typed(t, v) for t, v in zip(types, values)]
    if not converted:
        return None
    return converted[0] if len(converted) == 1 else tuple(converted)


def default_reply(member, out):
    if member in REPLIES:
        return REPLIES[member]
    if out == 'is':
        return [0, member]
    return []


def _answer(member, out):
    def method(self, *_args):
        return typed_reply(out, self.controller_replies[member])

    return method


def load(mock, parameters):
    values = {name: typed(t, v) for name, (t, _access, v) in PROPERTIES.items()}
    for name, pair in parameters.get('set', {}).items():
        values[name] = typed(pair[0], pair[1])
    mock.props.setdefault(MAIN_IFACE, {}).update(dbus.Dictionary(values, signature='sv'))
    mock.controller_replies = {member: default_reply(member, out) for member, (_in, out) in METHODS.items()}
    mock.controller_replies.update(parameters.get('replies', {}))
    for member, (in_signature, out) in METHODS.items():
        mock.AddMethod(MAIN_IFACE, member, in_signature, out, _answer(member, out))


@dbus.service.method(MOCK_IFACE, in_signature='ss', out_signature='')
def SetReply(self, member, values_json):
    if member not in METHODS:
        raise dbus.exceptions.DBusException(f'no member {member}', name='org.freedesktop.DBus.Error.UnknownMethod')
    values = json.loads(values_json)
    typed_reply(METHODS[member][1], values)  # refuses values the reply cannot carry
    self.controller_replies[member] = values

'''Fake of the unit's settings daemon com.velmora.common.Settings1 for the bench.

One object per settings section at /com/velmora/common/Settings1/<section>, interface
com.velmora.common.Settings1, one property per key with the exact D-Bus type the daemons read.
The root object has ResetToDefaults(b), ResetSection(s) and ResetSetting(ss), which put back the
values this fake started with and announce them.

Parameters (a JSON object; every value is a pair [signature, value] such as ["u", 50]):
  "set":    {"section": {"key": ["u", 50], ...}, ...}   replace or add keys, any type
  "remove": {"section": ["key", ...], ...}              keys the section does not have
  "drop":   ["section", ...]                             sections that have no object

A test changes values with ChangeSettings(s section, a{sv} values) on org.freedesktop.DBus.Mock
of the root object: the section object stores them as given (type included) and emits one
PropertiesChanged with all of them. A client's Set stores its value and emits PropertiesChanged
too (dbusmock's own Set).
'''

import copy
import os
import sys

import dbus
import dbusmock
from dbusmock import MOCK_IFACE

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wire_types import store, typed  # noqa: E402

BUS_NAME = 'com.velmora.common.Settings1'
MAIN_OBJ = '/com/velmora/common/Settings1'
MAIN_IFACE = 'com.velmora.common.Settings1'
SYSTEM_BUS = False

SECTIONS = [
    'boot', 'system', 'audio', 'keyBeep', 'display', 'capture', 'jobs', 'sync', 'sonde', 'reel',
    'camera', 'overlay', 'video', 'videoRecording', 'autologRecording', 'druvetRecording', 'storage',
    'development', 'bluetooth', 'device', 'network', 'motionDetection', 'contacts', 'remoteCamera',
    'remoteDevices', 'shutdown', 'time', 'gps', 'cooling',
]

# Every key a daemon of the unit reads, with the type it reads it as and a value a unit leaves
# the factory with. Sections without keys here exist as objects without properties.
DEFAULTS = {
    'audio': {
        'micEnabled': ['b', True],
        'speakerEnabled': ['b', True],
        'speakerVolume': ['i', 70],
    },
    'keyBeep': {
        'enabled': ['b', True],
        'duration': ['u', 50],
        'period': ['u', 100],
        'beeps': ['u', 1],
    },
    'sonde': {'enabled': ['b', False]},
    'reel': {'atex': ['b', False]},
    'bluetooth': {
        'advertSchema': ['u', 3],
        'autoScanRateSecs': ['u', 10],
        'powered': ['b', True],
        'discoverable': ['b', False],
        'pairable': ['b', True],
        'advertisingEnabled': ['b', True],
        'autoScanEnabled': ['b', True],
        'systemCallDebug': ['b', False],
    },
    'device': {'deviceName': ['s', 'BRELLON-000001']},
    'remoteDevices': {'associatedCameras': ['as', ['A4:C1:38:5E:21:07']]},
    'time': {
        'zone': ['s', 'Berlin'],
        'dst': ['b', False],
    },
    'gps': {'enabled': ['b', True]},
    'cooling': {
        'fanCtrlMode': ['s', 'automatic'],
        'manualFanSpeed': ['u', 50],
        'fanCtrlRangeMinTempC': ['i', 30],
        'fanCtrlRangeMaxTempC': ['i', 70],
        'cpuTempAvgPeriod': ['u', 8],
        'emitStatusChanges': ['b', True],
    },
}

def build_table(parameters):
    table = copy.deepcopy(DEFAULTS)
    for section, keys in parameters.get('set', {}).items():
        table.setdefault(section, {}).update(keys)
    for section, keys in parameters.get('remove', {}).items():
        for key in keys:
            table.get(section, {}).pop(key, None)
    dropped = set(parameters.get('drop', []))
    sections = [s for s in SECTIONS + sorted(set(table) - set(SECTIONS)) if s not in dropped]
    return {s: {k: typed(*v) for k, v in table.get(s, {}).items()} for s in sections}


def section_path(section):
    return MAIN_OBJ + '/' + section


def load(mock, parameters):
    mock.settings_start = build_table(parameters)
    for section, values in mock.settings_start.items():
        mock.AddObject(section_path(section), MAIN_IFACE, dbus.Dictionary(values, signature='sv'), [])


def store_section(section, values):
    obj = dbusmock.mockobject.objects.get(section_path(section))
    if obj is None:
        raise dbus.exceptions.DBusException(f'no settings section {section}',
                                            name='org.freedesktop.DBus.Error.UnknownObject')
    store(obj, MAIN_IFACE, values)


@dbus.service.method(MOCK_IFACE, in_signature='sa{sv}', out_signature='')
def ChangeSettings(self, section, values):
    store_section(section, values)


@dbus.service.method(MAIN_IFACE, in_signature='b', out_signature='')
def ResetToDefaults(self, _everything):
    for section, values in self.settings_start.items():
        if values:
            store_section(section, values)


@dbus.service.method(MAIN_IFACE, in_signature='s', out_signature='')
def ResetSection(self, section):
    if section not in self.settings_start:
        raise dbus.exceptions.DBusException(f'no settings section {section}',
                                            name='org.freedesktop.DBus.Error.InvalidArgs')
    if self.settings_start[section]:
        store_section(section, self.settings_start[section])


@dbus.service.method(MAIN_IFACE, in_signature='ss', out_signature='')
def ResetSetting(self, section, key):
    if key not in self.settings_start.get(section, {}):
        raise dbus.exceptions.DBusException(f'no setting {section}/{key}',
                                            name='org.freedesktop.DBus.Error.InvalidArgs')
    store_section(section, {key: self.settings_start[section][key]})

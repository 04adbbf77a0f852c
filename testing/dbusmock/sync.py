'''Stand-in of the sync daemon com.velmora.common.SyncDaemon1 for the bench.

One object, /com/velmora/common/SyncDaemon1, with the one interface com.velmora.common.SyncDaemon1
(named as the service) and the members its client calls: CancelSyncs(as) -> i,
CancelAllDevices() -> i, AddSyncs(ssas) -> (is), the properties HasActiveSyncs (b) and SyncStatus
(s), and the signals DestinationSynced, JobFileSynced and SyncDestinationFull (s). dbusmock
records every method call.

Parameters (a JSON object):
  "set": {"Name": ["b", true], ...}   replace or add property values, any type

Test controls, on org.freedesktop.DBus.Mock of the object:
  SetValues(s json)              store {"Name": [signature, value], ...} as given (the type
                                 included, the wrong one too) and emit one PropertiesChanged
  SetAnswer(s method, i code)    the result code a method answers from now on (0 until then)
  SetStatus(s status)            the status text AddSyncs answers ("queued" until then)
dbusmock's own EmitSignal sends the signals (and ones the client cannot read), and its AddMethod
replaces a method's reply.
'''

import json
import os
import sys

import dbus
from dbusmock import MOCK_IFACE

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wire_types import store, typed, typed_values  # noqa: E402

BUS_NAME = 'com.velmora.common.SyncDaemon1'
MAIN_OBJ = '/com/velmora/common/SyncDaemon1'
MAIN_IFACE = 'com.velmora.common.SyncDaemon1'
SYSTEM_BUS = False

PROPERTIES = [
    ('HasActiveSyncs', 'b', False),
    ('SyncStatus', 's', 'idle'),
]


def load(mock, parameters):
    values = {name: typed(signature, value) for name, signature, value in PROPERTIES}
    for name, pair in parameters.get('set', {}).items():
        values[name] = typed(pair[0], pair[1])
    mock.props.setdefault(MAIN_IFACE, {}).update(dbus.Dictionary(values, signature='sv'))
    mock.sy_answers = {}
    mock.sy_status = 'queued'
    mock.AddMethod(MAIN_IFACE, 'CancelSyncs', 'as', 'i',
                   lambda self, names: dbus.Int32(self.sy_answers.get('CancelSyncs', 0)))
    mock.AddMethod(MAIN_IFACE, 'CancelAllDevices', '', 'i',
                   lambda self: dbus.Int32(self.sy_answers.get('CancelAllDevices', 0)))
    mock.AddMethod(MAIN_IFACE, 'AddSyncs', 'ssas', '(is)',
                   lambda self, first, second, names: dbus.Struct(
                       [dbus.Int32(self.sy_answers.get('AddSyncs', 0)), dbus.String(self.sy_status)],
                       signature='is'))


@dbus.service.method(MOCK_IFACE, in_signature='s', out_signature='')
def SetValues(self, values_json):
    store(self, MAIN_IFACE, typed_values(json.loads(values_json)))


@dbus.service.method(MOCK_IFACE, in_signature='si', out_signature='')
def SetAnswer(self, method, code):
    if method not in ('CancelSyncs', 'CancelAllDevices', 'AddSyncs'):
        raise dbus.exceptions.DBusException(f'no method {method}', name='org.freedesktop.DBus.Error.UnknownMethod')
    self.sy_answers[method] = int(code)


@dbus.service.method(MOCK_IFACE, in_signature='s', out_signature='')
def SetStatus(self, status):
    self.sy_status = str(status)

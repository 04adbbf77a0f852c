'''Stand-in of the unit's jobs daemon com.velmora.common.JobsManagerDaemon1 for the bench.

One object, /com/velmora/common/JobsManagerDaemon1, an object manager, with every method its
client calls (jobs, contacts, searches, lists, the current job and media items) in its exact
signature on the interface com.velmora.common.JobsManagerDaemon1, and the property
TargetDeviceID (s). Each method records its call (dbusmock's call log) and answers its reply:
by default code 0 with the member's name as text, as set with SetReply otherwise.

Parameters (a JSON object):
  "replies": {"GetJobName": [9, "kept"], ...}   replies at start, as SetReply takes them

Test controls, on org.freedesktop.DBus.Mock of the object:
  SetReply(s member, s json)       the member answers the JSON value, typed by its reply
                                   signature (a struct as a list: [9, "text"])
  EmitInterfacesAdded(s path, s json)   InterfacesAdded of `path` with the interfaces of
                                   {"interface": {"Name": [signature, value], ...}, ...}, in order
  EmitInterfacesRemoved(s path, as interfaces)
  EmitPropertiesChanged(s path, s interface, s json)   from `path` (an object is made for it when
                                   there is none), {"Name": [signature, value], ...}
  Emit(s path, s interface, s member, s signature, s json)   any signal from `path`: the values
                                   of the JSON list, one per complete type of `signature`
A reply of another signature is set with dbusmock's AddMethod on the object.
'''

import json

import dbus
import dbusmock
from dbusmock import MOCK_IFACE

BUS_NAME = 'com.velmora.common.JobsManagerDaemon1'
MAIN_OBJ = '/com/velmora/common/JobsManagerDaemon1'
MAIN_IFACE = 'com.velmora.common.JobsManagerDaemon1'
DEVICE_IFACE = 'com.velmora.common.JobsManagerDaemon1.Device'
OBJECT_MANAGER_IFACE = 'org.freedesktop.DBus.ObjectManager'
SYSTEM_BUS = False
IS_OBJECT_MANAGER = True

RECORD = 'bibibii'  # the camera angles "bibi", then the reel distance "bii"

# member: (in, out)
METHODS = {
    # jobs, lists and searches
    'SetTargetDeviceID': ('s', 'i'),
    'CancelCMD': ('s', 'i'),
    'FindJobs': ('s', 'i'),
    'ConvertJobs': ('s', 'i'),
    'MoveJob': ('sss', 'i'),
    'CopyJob': ('sss', 'i'),
    'DeleteJob': ('ss', 'i'),
    'DeleteAllJobs': ('s', 'i'),
    'DeleteJobList': ('sas', 'i'),
    'MoveAllJobs': ('ss', 'i'),
    'CopyAllJobs': ('ss', 'i'),
    'MoveJobList': ('ssas', 'i'),
    'CopyJobList': ('ssas', 'i'),
    'SearchJobs': ('ssyqb', 'i'),
    'GetSearchResults': ('sqq', '(is)'),
    'GetSearchStats': ('s', '(is)'),
    'GetJobList': ('syyqq', '(is)'),
    'GetJobListStats': ('s', '(is)'),
    'CreateJob': ('ss', '(iss)'),
    'OpenJob': ('ss', '(iss)'),
    'CloseJob': ('', '(is)'),
    'GetCurrentJobID': ('', 's'),
    'GetCurrentJobDeviceID': ('', 's'),
    'GetJob': ('ss', '(is)'),
    'GetJobFolderPath': ('ss', '(is)'),
    'GetJobName': ('ss', '(is)'),
    'GetJobNotes': ('ss', '(is)'),
    'GetJobPrivateNotes': ('ss', '(is)'),
    'GetJobUserData': ('ss', '(is)'),
    'SetJobName': ('sss', 'i'),
    'SetJobNotes': ('sss', 'i'),
    'SetJobPrivateNotes': ('sss', 'i'),
    'SetJobUserData': ('sss', 'i'),
    'GetJobLocked': ('ss', '(ib)'),
    'SetJobLocked': ('ssb', 'i'),
    # address, customer and contacts
    'SetJobAddress': ('sss', 'i'),
    'ClearJobAddress': ('ss', 'i'),
    'GetJobAddress': ('ss', '(is)'),
    'SetJobCustomer': ('sss', 'i'),
    'ClearJobCustomer': ('ss', 'i'),
    'GetJobCustomer': ('ss', '(is)'),
    'AddJobContact': ('sss', '(iy)'),
    'UpdateJobContact': ('sss', 'i'),
    'RemoveJobContact': ('ssy', 'i'),
    'RemoveJobContacts': ('ss', 'i'),
    'GetJobContacts': ('ss', '(is)'),
    'GetJobContact': ('ssy', '(is)'),
    # media items
    'AddVideoMedia': ('sssss' + RECORD, 'i'),
    'AddDruvetMedia': ('sssss' + RECORD, 'i'),
    'AddAutologMedia': ('sssss' + RECORD, 'i'),
    'AddSnapshotMedia': ('ss' + RECORD, 'i'),
    'UpdateMediaFileSizes': ('s', 'i'),
    'GetMediaID': ('s', '(is)'),
    'DeleteMediaItem': ('sss', 'i'),
    'GetMediaItem': ('sss', '(is)'),
    'GetNewMediaPathComponents': ('', '(iss)'),
    'SetMediaName': ('ssss', 'i'),
    'SetMediaNotes': ('ssss', 'i'),
    'SetMediaPrivateNotes': ('ssss', 'i'),
    'SetMediaUserData': ('ssss', 'i'),
    'GetMediaName': ('sss', '(is)'),
    'GetMediaNotes': ('sss', '(is)'),
    'GetMediaPrivateNotes': ('sss', '(is)'),
    'GetMediaUserData': ('sss', '(is)'),
    'GetMediaIsIncludedInReport': ('sss', '(ii)'),
    'SetMediaIsIncludedInReport': ('sssi', 'i'),
    'GetJobMediaCounts': ('ss', '(iiiiii)'),
    'CurrentJobMediaCounts': ('', '(iiiiii)'),
}

_BASIC = {
    'b': dbus.Boolean, 'y': dbus.Byte, 'n': dbus.Int16, 'q': dbus.UInt16, 'i': dbus.Int32,
    'u': dbus.UInt32, 'x': dbus.Int64, 't': dbus.UInt64, 'd': dbus.Double, 's': dbus.String,
    'o': dbus.ObjectPath, 'g': dbus.Signature,
}


def typed(signature, value):
    '''A value of exactly the D-Bus type `signature` (one complete type).'''
    if signature in _BASIC:
        return _BASIC[signature](value)
    if signature.startswith('a{'):
        key, entry = list(dbus.Signature(signature[2:-1]))
        return dbus.Dictionary({typed(key, k): typed(entry, v) for k, v in value.items()},
                               signature=key + entry)
    if signature.startswith('a'):
        element = signature[1:]
        return dbus.Array([typed(element, v) for v in value], signature=element)
    if signature.startswith('(') and signature.endswith(')'):
        inner = signature[1:-1]
        return dbus.Struct([typed(s, v) for s, v in zip(dbus.Signature(inner), value)], signature=inner)
    raise ValueError(f'unsupported type {signature!r}')


def typed_values(pairs):
    return dbus.Dictionary({name: typed(pair[0], pair[1]) for name, pair in pairs.items()}, signature='sv')


def default_reply(member, out):
    '''Code 0 and the member's name as text.'''
    if out == 'i':
        return 0
    if out == 's':
        return member
    fields = list(dbus.Signature(out[1:-1]))[1:]
    if fields == ['s', 's']:
        return [0, member + '-1', member + '-2']
    if fields == ['s']:
        return [0, member]
    if fields == ['b']:
        return [0, True]
    if fields == ['y']:
        return [0, 3]
    return [0] + list(range(1, len(fields) + 1))


def _answer(member, out):
    def method(self, *_args):
        return typed(out, self.jobs_replies[member])

    return method


def load(mock, parameters):
    mock.props.setdefault(MAIN_IFACE, {})['TargetDeviceID'] = dbus.String('mmcblk0p3')
    mock.jobs_replies = {member: default_reply(member, out) for member, (_in, out) in METHODS.items()}
    mock.jobs_replies.update(parameters.get('replies', {}))
    for member, (in_signature, out) in METHODS.items():
        mock.AddMethod(MAIN_IFACE, member, in_signature, out, _answer(member, out))


def _emitter(path, interface):
    obj = dbusmock.mockobject.objects.get(path)
    if obj is None:
        dbusmock.get_object(MAIN_OBJ).AddObject(path, interface, {}, [])
        obj = dbusmock.mockobject.objects[path]
    return obj


@dbus.service.method(MOCK_IFACE, in_signature='ss', out_signature='')
def SetReply(self, member, value_json):
    if member not in METHODS:
        raise dbus.exceptions.DBusException(f'no member {member}', name='org.freedesktop.DBus.Error.UnknownMethod')
    value = json.loads(value_json)
    typed(METHODS[member][1], value)  # refuses a value the reply cannot carry
    self.jobs_replies[member] = value


@dbus.service.method(MOCK_IFACE, in_signature='ss', out_signature='')
def EmitInterfacesAdded(self, path, interfaces_json):
    interfaces = json.loads(interfaces_json)
    self.EmitSignal(OBJECT_MANAGER_IFACE, 'InterfacesAdded', 'oa{sa{sv}}',
                    [dbus.ObjectPath(path),
                     dbus.Dictionary({i: typed_values(p) for i, p in interfaces.items()}, signature='sa{sv}')])


@dbus.service.method(MOCK_IFACE, in_signature='sas', out_signature='')
def EmitInterfacesRemoved(self, path, interfaces):
    self.EmitSignal(OBJECT_MANAGER_IFACE, 'InterfacesRemoved', 'oas',
                    [dbus.ObjectPath(path), dbus.Array(interfaces, signature='s')])


@dbus.service.method(MOCK_IFACE, in_signature='sss', out_signature='')
def EmitPropertiesChanged(self, path, interface, values_json):
    _emitter(path, interface).EmitSignal(dbus.PROPERTIES_IFACE, 'PropertiesChanged', 'sa{sv}as',
                                         [interface, typed_values(json.loads(values_json)),
                                          dbus.Array([], signature='s')])


@dbus.service.method(MOCK_IFACE, in_signature='sssss', out_signature='')
def Emit(self, path, interface, member, signature, values_json):
    values = [typed(s, v) for s, v in zip(dbus.Signature(signature), json.loads(values_json))]
    _emitter(path, interface).EmitSignal(interface, member, signature, values)

'''Stand-in of the unit's jobs daemon com.velmora.common.JobsManagerDaemon1 for the bench.

One object, /com/velmora/common/JobsManagerDaemon1, an object manager, with every method its
client calls (jobs, contacts, searches, lists, the current job and media items) in its exact
signature on the interface com.velmora.common.JobsManagerDaemon1, and the property
TargetDeviceID (s). Each method records its call (dbusmock's call log) and answers its reply:
by default code 0 with the member's name as text, as set with SetReply otherwise.

Parameters (a JSON object):
  "replies": {"GetJobName": [9, "kept"], ...}   replies at start, as SetReply takes them
  "job": {"id": "job-1", "device": "sda1", "folder": "/media/sda1/job-1"}
          act as the jobs daemon does with this current job (below)

Acting, the media-item members keep what they get: GetNewMediaPathComponents answers
(0, the job's folder, a new stem "media-<n>"); AddVideoMedia, AddDruvetMedia, AddAutologMedia and
AddSnapshotMedia keep an item (kind, file path after the label, new id "item-<n>") and answer 0;
GetMediaID of a kept file answers (0, its id), of another (1, ""); DeleteMediaItem (device, job,
id) of the current job (an empty device or job is the current one) and a kept id removes the item
(0, else 1); UpdateMediaFileSizes of a kept file answers 0, of another 1;
GetCurrentJobID and GetCurrentJobDeviceID answer the job's id and device.

Test controls, on org.freedesktop.DBus.Mock of the object:
  SetReply(s member, s json)       the member answers the JSON value, typed by its reply
                                   signature (a struct as a list: [9, "text"])
  Refuse(s member, i code)         acting: the member answers `code` (with empty texts) and keeps
                                   nothing, from now on; code 0 lets it act again. Code 7 on
                                   GetNewMediaPathComponents is "no current job"
  MediaItems() -> s                acting: the kept items, a JSON list of [kind, file, id]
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
import os
import sys

import dbus
import dbusmock
from dbusmock import MOCK_IFACE

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wire_types import announce, typed, typed_values  # noqa: E402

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


def _refused(self, member, out):
    code = self.jobs_refusals.get(member, 0)
    if code == 0:
        return None
    if out == 'i':
        return dbus.Int32(code)
    fields = list(dbus.Signature(out[1:-1]))[1:]
    return typed(out, [code] + ['' if f == 's' else 0 for f in fields])


def _next(self, prefix):
    self.jobs_counter += 1
    return f'{prefix}-{self.jobs_counter}'


def _acting(member, out):
    def method(self, *args):
        refused = _refused(self, member, out)
        if refused is not None:
            return refused
        job = self.jobs_job
        items = self.jobs_items
        if member == 'GetNewMediaPathComponents':
            return typed(out, [0, job['folder'], _next(self, 'media')])
        if member.startswith('Add'):
            items.append([member[3:-len('Media')], str(args[1]), _next(self, 'item')])  # after the label
            return dbus.Int32(0)
        if member == 'GetMediaID':
            found = [item[2] for item in items if item[1] == args[0]]
            return typed(out, [0, found[0]] if found else [1, ''])
        if member == 'DeleteMediaItem':
            # An empty device or job is the current one.
            ours = args[0] in ('', job['device']) and args[1] in ('', job['id'])
            kept = [item for item in items if not (ours and item[2] == args[2])]
            deleted = len(kept) != len(items)
            self.jobs_items = kept
            return dbus.Int32(0 if deleted else 1)
        if member == 'UpdateMediaFileSizes':
            return dbus.Int32(0 if any(item[1] == args[0] for item in items) else 1)
        if member == 'GetCurrentJobID':
            return dbus.String(job['id'])
        return dbus.String(job['device'])  # GetCurrentJobDeviceID

    return method


ACTING = ['GetNewMediaPathComponents', 'AddVideoMedia', 'AddDruvetMedia', 'AddAutologMedia', 'AddSnapshotMedia',
          'GetMediaID', 'DeleteMediaItem', 'UpdateMediaFileSizes', 'GetCurrentJobID', 'GetCurrentJobDeviceID']


def load(mock, parameters):
    mock.props.setdefault(MAIN_IFACE, {})['TargetDeviceID'] = dbus.String('mmcblk0p3')
    mock.jobs_replies = {member: default_reply(member, out) for member, (_in, out) in METHODS.items()}
    mock.jobs_replies.update(parameters.get('replies', {}))
    mock.jobs_job = parameters.get('job')
    mock.jobs_items = []
    mock.jobs_refusals = {}
    mock.jobs_counter = 0
    for member, (in_signature, out) in METHODS.items():
        acts = mock.jobs_job is not None and member in ACTING
        mock.AddMethod(MAIN_IFACE, member, in_signature, out, (_acting if acts else _answer)(member, out))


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


@dbus.service.method(MOCK_IFACE, in_signature='si', out_signature='')
def Refuse(self, member, code):
    if member not in ACTING:
        raise dbus.exceptions.DBusException(f'{member} does not act', name='org.freedesktop.DBus.Error.UnknownMethod')
    self.jobs_refusals[member] = int(code)


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='s')
def MediaItems(self):
    return json.dumps(self.jobs_items)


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
    announce(_emitter(path, interface), interface, typed_values(json.loads(values_json)))


@dbus.service.method(MOCK_IFACE, in_signature='sssss', out_signature='')
def Emit(self, path, interface, member, signature, values_json):
    values = [typed(s, v) for s, v in zip(dbus.Signature(signature), json.loads(values_json))]
    _emitter(path, interface).EmitSignal(interface, member, signature, values)

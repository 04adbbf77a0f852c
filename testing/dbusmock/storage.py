'''Stand-in of the unit's storage daemon com.velmora.common.StorageDaemon1 for the bench.

The root object /com/velmora/common/StorageDaemon1 (interface com.velmora.common.StorageDaemon1)
is an object manager; each storage device is an object below it at <root>/<id> with the interface
com.velmora.common.StorageDaemon1.Device. Every property has the exact D-Bus type its client
reads; the device methods are SetWriteActive(yb) and StartFormat(). GetManagedObjects lists the
devices in the order they were given or added.

Parameters (a JSON object; a value is a pair [signature, value] such as ["s", "/media/usb"]):
  "devices": [{"id": "sda1", "set": {"MountPoint": ["s", "/media/usb"]}, "drop": ["Id"]}, ...]
             the devices at start, in this order; "set" replaces or adds values in any type,
             "drop" leaves properties out
  "root":    {"PrimaryDevice": ["s", "sda1"]}   replace or add root properties

Test controls, on org.freedesktop.DBus.Mock of the root object:
  AddDevice(s id, s json, as extra)   add a device ({"set": ..., "drop": ...} as above) and emit
                                      InterfacesAdded with its Device interface and, after it,
                                      each interface of `extra` with one property
  RemoveDevice(s id)                  emit InterfacesRemoved and remove the device
  SetValues(s path, s json)           store {"Name": [signature, value], ...} on the object's own
                                      interface as given (the wrong type too) and emit one
                                      PropertiesChanged with them
  Announce(s path, s interface, s json)  emit PropertiesChanged for any interface, storing nothing
  Emit(s path, s interface, s member, s signature, s json)
                                      emit any signal from `path`: the values of the JSON list,
                                      one per complete type of `signature` (a malformed one too)
'''

import json
import os
import sys

import dbus
import dbusmock
from dbusmock import MOCK_IFACE

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wire_types import announce, store, typed, typed_values  # noqa: E402

BUS_NAME = 'com.velmora.common.StorageDaemon1'
MAIN_OBJ = '/com/velmora/common/StorageDaemon1'
MAIN_IFACE = 'com.velmora.common.StorageDaemon1'
DEVICE_IFACE = 'com.velmora.common.StorageDaemon1.Device'
OBJECT_MANAGER_IFACE = 'org.freedesktop.DBus.ObjectManager'
SYSTEM_BUS = False
IS_OBJECT_MANAGER = True

ROOT_DEFAULTS = {
    'PrimaryDevice': ['s', 'mmcblk0p3'],
    'AvailableDevices': ['as', ['mmcblk0p3']],
}


def device_defaults(device_id):
    return {
        'ReadOnly': ['b', False],
        'Bus': ['s', 'usb'],
        'Socket': ['i', 1],
        'MountPoint': ['s', '/media/' + device_id],
        'DevicePath': ['s', '/dev/' + device_id],
        'StorageIsBelowWarningLevel': ['b', False],
        'StorageIsBelowMinimumLevel': ['b', False],
        'IsMounted': ['b', True],
        'KnownPrimary': ['b', False],
        'FreeSpace': ['t', 8 * 1024 * 1024 * 1024],
        'Id': ['s', device_id],
        'IsSafeToRemove': ['b', False],
    }


def device_path(device_id):
    return MAIN_OBJ + '/' + device_id


def _no_reply(*_args):
    return None


def _add_device(mock, device_id, description):
    values = device_defaults(device_id)
    values.update(description.get('set', {}))
    for name in description.get('drop', []):
        values.pop(name, None)
    path = device_path(device_id)
    mock.AddObject(path, DEVICE_IFACE, typed_values(values), [])
    obj = dbusmock.get_object(path)
    obj.AddMethod(DEVICE_IFACE, 'SetWriteActive', 'yb', '', _no_reply)
    obj.AddMethod(DEVICE_IFACE, 'StartFormat', '', '', _no_reply)
    mock.storage_order.append(path)
    return obj


def _managed_objects(self):
    return dbus.Dictionary({dbus.ObjectPath(path): dbusmock.mockobject.objects[path].props
                            for path in self.storage_order if path in dbusmock.mockobject.objects},
                           signature='oa{sa{sv}}')


def load(mock, parameters):
    root = dict(ROOT_DEFAULTS)
    root.update(parameters.get('root', {}))
    mock.props.setdefault(MAIN_IFACE, {}).update(typed_values(root))
    mock.storage_order = []
    mock.AddMethod(OBJECT_MANAGER_IFACE, 'GetManagedObjects', '', 'a{oa{sa{sv}}}', _managed_objects)
    for description in parameters.get('devices', []):
        _add_device(mock, description['id'], description)


def _object(path):
    obj = dbusmock.mockobject.objects.get(path)
    if obj is None:
        raise dbus.exceptions.DBusException(f'no object {path}', name='org.freedesktop.DBus.Error.UnknownObject')
    return obj


@dbus.service.method(MOCK_IFACE, in_signature='ssas', out_signature='')
def AddDevice(self, device_id, description_json, extra):
    obj = _add_device(self, device_id, json.loads(description_json))
    interfaces = {DEVICE_IFACE: obj.props[DEVICE_IFACE]}
    for interface in extra:
        interfaces[interface] = dbus.Dictionary({'Name': dbus.String(interface)}, signature='sv')
    self.EmitSignal(OBJECT_MANAGER_IFACE, 'InterfacesAdded', 'oa{sa{sv}}',
                    [dbus.ObjectPath(device_path(device_id)), dbus.Dictionary(interfaces, signature='sa{sv}')])


@dbus.service.method(MOCK_IFACE, in_signature='s', out_signature='')
def RemoveDevice(self, device_id):
    path = device_path(device_id)
    obj = _object(path)
    self.EmitSignal(OBJECT_MANAGER_IFACE, 'InterfacesRemoved', 'oas',
                    [dbus.ObjectPath(path), dbus.Array(list(obj.props.keys()), signature='s')])
    self.storage_order.remove(path)
    self.RemoveObject(path)


@dbus.service.method(MOCK_IFACE, in_signature='ss', out_signature='')
def SetValues(self, path, values_json):
    obj = _object(path)
    interface = MAIN_IFACE if path == MAIN_OBJ else DEVICE_IFACE
    store(obj, interface, typed_values(json.loads(values_json)))


@dbus.service.method(MOCK_IFACE, in_signature='sss', out_signature='')
def Announce(self, path, interface, values_json):
    announce(_object(path), interface, typed_values(json.loads(values_json)))


@dbus.service.method(MOCK_IFACE, in_signature='sssss', out_signature='')
def Emit(self, path, interface, member, signature, values_json):
    values = [typed(s, v) for s, v in zip(dbus.Signature(signature), json.loads(values_json))]
    _object(path).EmitSignal(interface, member, signature, values)

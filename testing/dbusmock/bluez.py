'''Stand-in of BlueZ (org.bluez) on the private system bus, over dbusmock's bluez5 template.

bluez5 gives the object manager on "/" and the agent manager on /org/bluez; this template adds
what the Bluetooth daemon's layer calls, with BlueZ's types:
- the adapter /org/bluez/hci0 (org.bluez.Adapter1): Powered, Pairable, Discoverable,
  Discovering, Address; StartDiscovery and StopDiscovery toggle Discovering (each call is
  recorded and can be made to fail); RemoveDevice forgets a device with its GATT objects;
  property writes are stored and announced, or accepted and ignored (IgnoreWrites);
- LE devices (org.bluez.Device1) with full properties: Address, Class, RSSI, Paired, Trusted,
  Connected, ServicesResolved, Adapter, ManufacturerData a{qv} with ay values, and Name only when
  the device has one; Connect sets Connected and ServicesResolved, Disconnect clears them,
  Pair sets Paired;
- GATT objects under a device: services (org.bluez.GattService1: UUID, Device, Primary) and
  their characteristics (org.bluez.GattCharacteristic1: UUID, Service, Value, Notifying, Flags)
  with ReadValue, WriteValue (recorded, stored as Value), StartNotify and StopNotify.

Parameters (a JSON object):
  "adapter": false          start without hci0
  "devices": [<device>...]  the devices BlueZ knows at start
  "advertising": N          the devices keep advertising (0, the default: they are announced once)

Devices that keep advertising are found again, as BlueZ finds them: while discovery is on (from
StartDiscovery, then every N seconds until StopDiscovery), every device of the last list given
("devices" or SetDevices) is announced. One that BlueZ forgot (RemoveDevice) comes back with its
GATT objects and InterfacesAdded for each; one it knows sends PropertiesChanged of RSSI and
ManufacturerData. The first round runs before StartDiscovery returns, so a listing right after it
sees every device in range.

A device is {"address": "AA:BB:CC:DD:EE:01", "name": "cam" (left out: no Name), "rssi": -60,
"class": 0, "paired": false, "manufacturer": {"65535": [7, 0, 3, ...]} (company id -> bytes),
"props": {"ManufacturerData": ["s", "odd"]} (any property replaced by [signature, value], the
wrong type too), "services": [{"uuid": "...", "characteristics": [{"uuid": "...",
"flags": ["read", "write", "notify"]}]}]}.

A device with "camera": {...} is a wireless-edition camera: unless "manufacturer" is given, its
manufacturer data is a version-3 scan response of DeviceType 7 under "company" (SSID "ssid",
address "ip" as four numbers, BatteryStatus "battery"), and it has the GATT service of the maker's
16-bit UUID "uuid16" (service "xxxxxxxx-0000-1000-8000-00805f9b34fb", write characteristic
"xxxx0001-...", notify characteristic "xxxx0002-..."). Writes to the write characteristic are
requests the camera answers as notifications of the notify characteristic (Value changes):
RV with "V" + "version" + CR, RP with "P" + "power" + CR, RF with "F" + "band" + "wifi" + CR,
WP<letter> sets "power" and answers as RP, WF<band>G sets "band" and answers as RF. Its script:
  "readyAfter": N     "wifi" becomes "R" at the N-th RF request (0: never changes by itself)
  "silent": true      answers nothing
  "unknown": true     answers every request with the three bytes "X?\r"
Every request is recorded (CameraRequests).

Test controls, on org.bluez.Mock of "/":
  SetDevices(s json)        replace every device (and its GATT objects) by the given list
  FailDiscovery(s which)    "start" or "stop" makes that call fail with org.bluez.Error.Failed,
                            "" makes both work again
  IgnoreWrites(b)           the adapter accepts property writes but keeps its values
  Notify(s path, ay value)  a characteristic's value changes as a notification does
  AddAdapter/RemoveAdapter  (hci0 only) add or drop the adapter
  SetCamera(s address, s json)    merge the given fields into a camera's state and script
  CameraRequests(s address) -> as the requests the camera got, in order, as texts
  CameraState(s address) -> s     the camera's state and script as JSON
'''

import json
import os
import sys

import dbus
import dbusmock
from dbusmock import OBJECT_MANAGER_IFACE, mockobject
from dbusmock.templates import bluez5
from gi.repository import GLib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wire_types import announce, typed  # noqa: E402

BUS_NAME = 'org.bluez'
MAIN_OBJ = '/'
SYSTEM_BUS = True
IS_OBJECT_MANAGER = True

BLUEZ_MOCK_IFACE = 'org.bluez.Mock'
ADAPTER_IFACE = 'org.bluez.Adapter1'
DEVICE_IFACE = 'org.bluez.Device1'
SERVICE_IFACE = 'org.bluez.GattService1'
CHARACTERISTIC_IFACE = 'org.bluez.GattCharacteristic1'
ADAPTER = '/org/bluez/hci0'

def _failed(text):
    return dbus.exceptions.DBusException(text, name='org.bluez.Error.Failed')


def _changed(obj, interface, names):
    announce(obj, interface, {n: obj.props[interface][n] for n in names})


def _update(obj, interface, values):
    obj.props[interface].update(values)
    _changed(obj, interface, list(values))


def _start_discovery(adapter):
    manager = mockobject.objects['/']
    if manager.bz_fail_discovery == 'start':
        raise _failed('Operation failed')
    _update(adapter, ADAPTER_IFACE, {'Discovering': dbus.Boolean(True)})
    if manager.bz_advertising > 0:
        _advertise(manager)
        if manager.bz_advertising_timer is None:
            manager.bz_advertising_timer = GLib.timeout_add(int(manager.bz_advertising * 1000),
                                                            _advertise_while_discovering, manager)


def _stop_discovery(adapter):
    if mockobject.objects['/'].bz_fail_discovery == 'stop':
        raise _failed('No discovery started')
    _update(adapter, ADAPTER_IFACE, {'Discovering': dbus.Boolean(False)})


def _discovering():
    adapter = mockobject.objects.get(ADAPTER)
    return adapter is not None and bool(adapter.props[ADAPTER_IFACE]['Discovering'])


def _advertise(manager):
    for spec in manager.bz_in_range:
        path = _device_path(spec['address'])
        if path in mockobject.objects:
            _changed(mockobject.objects[path], DEVICE_IFACE, ['RSSI', 'ManufacturerData'])
            continue
        for added in _add_device(manager, spec):
            interfaces = {i: p for i, p in mockobject.objects[added].props.items() if i.startswith('org.bluez.')}
            manager.EmitSignal(OBJECT_MANAGER_IFACE, 'InterfacesAdded', 'oa{sa{sv}}',
                               [dbus.ObjectPath(added), dbus.Dictionary(interfaces, signature='sa{sv}')])


def _advertise_while_discovering(manager):
    if not _discovering():
        manager.bz_advertising_timer = None
        return False
    _advertise(manager)
    return True


def _subtree(path):
    return sorted((p for p in mockobject.objects if p.startswith(path + '/')), reverse=True)


def _forget(path):
    manager = mockobject.objects['/']
    _cameras.pop(path, None)
    for child in _subtree(path) + [path]:
        interfaces = [i for i in mockobject.objects[child].props if i.startswith('org.bluez.')]
        manager.RemoveObject(child)
        manager.EmitSignal(OBJECT_MANAGER_IFACE, 'InterfacesRemoved', 'oas',
                           [dbus.ObjectPath(child), dbus.Array(interfaces, signature='s')])


def _remove_device(adapter, path):
    if path not in mockobject.objects or DEVICE_IFACE not in mockobject.objects[path].props:
        raise dbus.exceptions.DBusException('Device does not exist', name='org.bluez.Error.DoesNotExist')
    _forget(path)


def _set_adapter_property(adapter, interface, name, value):
    if interface != ADAPTER_IFACE or name not in ('Powered', 'Pairable', 'Discoverable', 'Alias'):
        raise dbus.exceptions.DBusException('Invalid property', name='org.bluez.Error.InvalidArguments')
    if mockobject.objects['/'].bz_ignore_writes:
        return
    _update(adapter, ADAPTER_IFACE, {name: value})


def _add_adapter(manager):
    manager.AddObject(ADAPTER, ADAPTER_IFACE, {
        'Address': dbus.String('00:1A:7D:DA:71:01'),
        'Name': dbus.String('ccu'),
        'Alias': dbus.String('ccu'),
        'Powered': dbus.Boolean(True),
        'Pairable': dbus.Boolean(True),
        'Discoverable': dbus.Boolean(False),
        'Discovering': dbus.Boolean(False),
    }, [
        ('StartDiscovery', '', '', _start_discovery),
        ('StopDiscovery', '', '', _stop_discovery),
        ('RemoveDevice', 'o', '', _remove_device),
    ])
    mockobject.objects[ADAPTER].AddMethod(dbus.PROPERTIES_IFACE, 'Set', 'ssv', '', _set_adapter_property)
    # BlueZ announces an adapter it brings up as it announces devices.
    manager.EmitSignal(OBJECT_MANAGER_IFACE, 'InterfacesAdded', 'oa{sa{sv}}',
                       [dbus.ObjectPath(ADAPTER),
                        dbus.Dictionary({ADAPTER_IFACE: mockobject.objects[ADAPTER].props[ADAPTER_IFACE]},
                                        signature='sa{sv}')])


def _connect(device):
    _update(device, DEVICE_IFACE, {'Connected': dbus.Boolean(True), 'ServicesResolved': dbus.Boolean(True)})


def _disconnect(device):
    _update(device, DEVICE_IFACE, {'Connected': dbus.Boolean(False), 'ServicesResolved': dbus.Boolean(False)})


def _pair(device):
    _update(device, DEVICE_IFACE, {'Paired': dbus.Boolean(True)})


def _read_value(characteristic, _options):
    return characteristic.props[CHARACTERISTIC_IFACE]['Value']


def _write_value(characteristic, value, _options):
    characteristic.props[CHARACTERISTIC_IFACE]['Value'] = dbus.Array(value, signature='y')


def _start_notify(characteristic):
    _update(characteristic, CHARACTERISTIC_IFACE, {'Notifying': dbus.Boolean(True)})


def _stop_notify(characteristic):
    _update(characteristic, CHARACTERISTIC_IFACE, {'Notifying': dbus.Boolean(False)})


_cameras = {}  # device path -> camera state and script


def _uuid(uuid16, suffix):
    return f'{uuid16:04x}{suffix:04x}-0000-1000-8000-00805f9b34fb'


def _camera_manufacturer(camera):
    data = [7, 0, 3, camera.get('battery', 4)] + list(camera.get('ip', [192, 168, 42, 1]))
    data += list(camera.get('ssid', 'ZephCam').encode())
    return {str(camera.get('company', 65535)): data}


def _camera_answer(camera, request):
    if camera.get('silent'):
        return None
    if camera.get('unknown'):
        return b'X?\r'
    if request == b'RV\r':
        return b'V' + camera['version'].encode() + b'\r'
    if request == b'RP\r' or (request.startswith(b'WP') and len(request) == 4):
        if request.startswith(b'WP'):
            camera['power'] = chr(request[2])
        return b'P' + camera['power'].encode() + b'\r'
    if request == b'RF\r' or (request.startswith(b'WF') and request.endswith(b'G\r')):
        if request == b'RF\r':
            camera['rf'] = camera.get('rf', 0) + 1
            if camera.get('readyAfter', 0) and camera['rf'] >= camera['readyAfter']:
                camera['wifi'] = 'R'
        else:
            camera['band'] = request[2:-2].decode('latin-1')
        return b'F' + camera['band'].encode('latin-1') + camera['wifi'].encode() + b'\r'
    return None


def _camera_write(characteristic, value, _options):
    request = bytes(value)
    camera = _cameras[characteristic.bz_device]
    if camera.get('failWrites'):
        raise _failed('Not connected')
    camera['requests'].append(request.decode('latin-1'))
    answer = _camera_answer(camera, request)
    if answer is not None:
        _update(dbusmock.get_object(camera['notify']), CHARACTERISTIC_IFACE,
                {'Value': dbus.Array(list(answer), signature='y')})


def _add_camera(manager, path, camera):
    state = {'uuid16': 0xFFF0, 'version': '12', 'power': 'Z', 'wifi': 'R', 'band': '2.4'}
    state.update(camera)
    state['requests'] = []
    service_path = f'{path}/service0001'
    state['notify'] = f'{service_path}/char0002'
    _cameras[path] = state
    uuid16 = state['uuid16']
    manager.AddObject(service_path, SERVICE_IFACE, {
        'UUID': dbus.String(_uuid(uuid16, uuid16)),
        'Device': dbus.ObjectPath(path),
        'Primary': dbus.Boolean(True),
    }, [])
    for c, (suffix, write, flags) in enumerate([(1, _camera_write, ['write']), (2, _write_value, ['notify'])]):
        char_path = f'{service_path}/char{c + 1:04x}'
        manager.AddObject(char_path, CHARACTERISTIC_IFACE, {
            'UUID': dbus.String(_uuid(uuid16, suffix)),
            'Service': dbus.ObjectPath(service_path),
            'Value': dbus.Array([], signature='y'),
            'Notifying': dbus.Boolean(False),
            'Flags': dbus.Array(flags, signature='s'),
        }, [
            ('ReadValue', 'a{sv}', 'ay', _read_value),
            ('WriteValue', 'aya{sv}', '', write),
            ('StartNotify', '', '', _start_notify),
            ('StopNotify', '', '', _stop_notify),
        ])
        mockobject.objects[char_path].bz_device = path


def _device_path(address):
    return ADAPTER + '/dev_' + address.replace(':', '_')


def _add_device(manager, spec):
    '''Adds the device and its GATT objects; their paths, the device first.'''
    address = spec['address']
    path = _device_path(address)
    before = set(mockobject.objects)
    props = {
        'Address': dbus.String(address),
        'AddressType': dbus.String('random'),
        'Class': dbus.UInt32(spec.get('class', 0)),
        'RSSI': dbus.Int16(spec.get('rssi', -70)),
        'Paired': dbus.Boolean(spec.get('paired', False)),
        'Trusted': dbus.Boolean(False),
        'Connected': dbus.Boolean(False),
        'ServicesResolved': dbus.Boolean(False),
        'Adapter': dbus.ObjectPath(ADAPTER),
        'ManufacturerData': dbus.Dictionary(
            {dbus.UInt16(int(k)): dbus.Array(v, signature='y') for k, v in spec.get(
                'manufacturer', _camera_manufacturer(spec['camera']) if 'camera' in spec else {}).items()},
            signature='qv'),
    }
    if 'name' in spec:
        props['Name'] = dbus.String(spec['name'])
        props['Alias'] = dbus.String(spec['name'])
    else:
        props['Alias'] = dbus.String(address.replace(':', '-'))
    for name, pair in spec.get('props', {}).items():
        props[name] = typed(pair[0], pair[1])
    manager.AddObject(path, DEVICE_IFACE, props, [
        ('Connect', '', '', _connect),
        ('Disconnect', '', '', _disconnect),
        ('Pair', '', '', _pair),
    ])
    if 'camera' in spec:
        _add_camera(manager, path, spec['camera'])
    for s, service in enumerate(spec.get('services', []), start=1 if 'camera' in spec else 0):
        service_path = f'{path}/service{s + 1:04x}'
        manager.AddObject(service_path, SERVICE_IFACE, {
            'UUID': dbus.String(service['uuid']),
            'Device': dbus.ObjectPath(path),
            'Primary': dbus.Boolean(True),
        }, [])
        for c, characteristic in enumerate(service.get('characteristics', [])):
            manager.AddObject(f'{service_path}/char{c + 1:04x}', CHARACTERISTIC_IFACE, {
                'UUID': dbus.String(characteristic['uuid']),
                'Service': dbus.ObjectPath(service_path),
                'Value': dbus.Array(characteristic.get('value', []), signature='y'),
                'Notifying': dbus.Boolean(False),
                'Flags': dbus.Array(characteristic.get('flags', ['read', 'write', 'notify']), signature='s'),
            }, [
                ('ReadValue', 'a{sv}', 'ay', _read_value),
                ('WriteValue', 'aya{sv}', '', _write_value),
                ('StartNotify', '', '', _start_notify),
                ('StopNotify', '', '', _stop_notify),
            ])
    return [path] + sorted(set(mockobject.objects) - before - {path})


def _devices():
    return [p for p, o in mockobject.objects.items() if DEVICE_IFACE in o.props]


def load(mock, parameters):
    bluez5.load(mock, parameters)
    mock.bz_fail_discovery = ''
    mock.bz_ignore_writes = False
    mock.bz_in_range = list(parameters.get('devices', []))
    mock.bz_advertising = parameters.get('advertising', 0)
    mock.bz_advertising_timer = None
    if parameters.get('adapter', True):
        _add_adapter(mock)
    for spec in parameters.get('devices', []):
        _add_device(mock, spec)


@dbus.service.method(BLUEZ_MOCK_IFACE, in_signature='s', out_signature='')
def SetDevices(self, devices_json):
    for path in _devices():
        _forget(path)
    self.bz_in_range = json.loads(devices_json)
    for spec in self.bz_in_range:
        _add_device(self, spec)


@dbus.service.method(BLUEZ_MOCK_IFACE, in_signature='s', out_signature='')
def FailDiscovery(self, which):
    self.bz_fail_discovery = which


@dbus.service.method(BLUEZ_MOCK_IFACE, in_signature='b', out_signature='')
def IgnoreWrites(self, ignore):
    self.bz_ignore_writes = bool(ignore)


@dbus.service.method(BLUEZ_MOCK_IFACE, in_signature='oay', out_signature='')
def Notify(self, path, value):
    _update(dbusmock.get_object(path), CHARACTERISTIC_IFACE, {'Value': dbus.Array(value, signature='y')})


@dbus.service.method(BLUEZ_MOCK_IFACE, in_signature='', out_signature='')
def AddAdapter(self):
    _add_adapter(self)


@dbus.service.method(BLUEZ_MOCK_IFACE, in_signature='', out_signature='')
def RemoveAdapter(self):
    for path in _devices():
        _forget(path)
    _forget(ADAPTER)



def _camera(address):
    path = _device_path(address)
    if path not in _cameras:
        raise dbus.exceptions.DBusException('No camera ' + address, name='org.bluez.Error.DoesNotExist')
    return _cameras[path]


@dbus.service.method(BLUEZ_MOCK_IFACE, in_signature='ss', out_signature='')
def SetCamera(self, address, fields):
    _camera(address).update(json.loads(fields))


@dbus.service.method(BLUEZ_MOCK_IFACE, in_signature='s', out_signature='as')
def CameraRequests(self, address):
    return dbus.Array(_camera(address)['requests'], signature='s')


@dbus.service.method(BLUEZ_MOCK_IFACE, in_signature='s', out_signature='s')
def CameraState(self, address):
    return json.dumps(_camera(address))

'''Stand-in of the Bluetooth daemon com.velmora.common.Bluetooth1 for the bench.

One object, /com/velmora/common/Bluetooth1, with an object manager and the three interfaces of the
daemon's service: .Radio (Powered, Pairable, Discoverable b; ConfigZephBle(s); signal
ConfiguredZephBle (bs)), .Advert (Advertising b, AdvertSchema i) and .Scanner (AutoScan b,
AutoScanRateSecs i, ScannedDevices s, RemoteCameras s; Scan() -> s; ReadZephBle(); signals
DiscoveredRemoteCamera s and NewZephBleData s). Lists are one-line JSON arrays with sorted keys,
"null" when empty, as the daemon writes them.

ConfigZephBle answers at once, as the daemon does: an error "Could not find device: <mac>" for a
MAC that is no listed camera's, "Device <mac> is a <model>" for a camera of another model, else
an empty reply; the outcome signal is the test's to send (EmitConfigured). ReadZephBle answers at
once with nothing.

Parameters (a JSON object):
  "cameras":  [document, ...]       scanned-device documents of the remote cameras (default none)
  "remote_cameras_text": "..."      RemoteCameras as this exact text (hostile JSON, say)
  "set":      {"Name": ["i", 3]}    replace a property's value and type (any interface)
  "fail":     ["ReadZephBle", ...]  methods that answer org.freedesktop.DBus.Error.Failed

Test controls, on org.freedesktop.DBus.Mock of the object:
  SetCameras(s json)                RemoteCameras and ScannedDevices from a JSON array of documents
  EmitConfigured(b success, s doc)  sends ConfiguredZephBle
  EmitScanner(s member, s doc)      sends DiscoveredRemoteCamera or NewZephBleData
'''

import json
import os
import sys

import dbus
from dbusmock import MOCK_IFACE

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wire_types import typed  # noqa: E402

BUS_NAME = 'com.velmora.common.Bluetooth1'
MAIN_OBJ = '/com/velmora/common/Bluetooth1'
MAIN_IFACE = 'com.velmora.common.Bluetooth1'
SYSTEM_BUS = False
IS_OBJECT_MANAGER = True

RADIO = MAIN_IFACE + '.Radio'
ADVERT = MAIN_IFACE + '.Advert'
SCANNER = MAIN_IFACE + '.Scanner'


def one_line(documents):
    if not documents:
        return 'null'
    return json.dumps(documents, separators=(',', ':'), sort_keys=True, ensure_ascii=False)


def _failed(text):
    return dbus.exceptions.DBusException(text, name='org.freedesktop.DBus.Error.Failed')


def _interface_of(name):
    for interface, names in (
            (RADIO, ('Powered', 'Pairable', 'Discoverable')),
            (ADVERT, ('Advertising', 'AdvertSchema')),
            (SCANNER, ('AutoScan', 'AutoScanRateSecs', 'ScannedDevices', 'RemoteCameras'))):
        if name in names:
            return interface
    raise ValueError(f'no property {name}')


def load(mock, parameters):
    mock.bt_cameras = parameters.get('cameras', [])
    mock.bt_fail = set(parameters.get('fail', []))
    cameras = parameters.get('remote_cameras_text', one_line(mock.bt_cameras))
    mock.AddProperties(RADIO, {
        'Powered': dbus.Boolean(True), 'Pairable': dbus.Boolean(True), 'Discoverable': dbus.Boolean(False)})
    mock.AddProperties(ADVERT, {'Advertising': dbus.Boolean(True), 'AdvertSchema': dbus.Int32(3)})
    mock.AddProperties(SCANNER, {
        'AutoScan': dbus.Boolean(True), 'AutoScanRateSecs': dbus.Int32(10),
        'ScannedDevices': dbus.String(one_line(mock.bt_cameras)), 'RemoteCameras': dbus.String(cameras)})
    for name, (signature, value) in parameters.get('set', {}).items():
        mock.props[_interface_of(name)][name] = typed(signature, value)

    mock.AddMethod(RADIO, 'ConfigZephBle', 's', '', _config)
    mock.AddMethod(SCANNER, 'Scan', '', 's', _scan)
    mock.AddMethod(SCANNER, 'ReadZephBle', '', '', _read_zeph)


def _config(self, mac):
    if 'ConfigZephBle' in self.bt_fail:
        raise _failed('ConfigZephBle refused')
    for camera in self.bt_cameras:
        if camera.get('mac') == mac:
            model = camera.get('remote-cam-info', {}).get('deviceType', {}).get('string', 'Unknown')
            if model != 'Orvo Zeph':
                raise _failed(f'Device {mac} is a {model}')
            return
    raise _failed(f'Could not find device: {mac}')


def _scan(self):
    if 'Scan' in self.bt_fail:
        raise _failed('Scan refused')
    return self.props[SCANNER]['ScannedDevices']


def _read_zeph(self):
    if 'ReadZephBle' in self.bt_fail:
        raise _failed('ReadZephBle refused')


@dbus.service.method(MOCK_IFACE, in_signature='s', out_signature='')
def SetCameras(self, documents_json):
    self.bt_cameras = json.loads(documents_json)
    self.props[SCANNER]['RemoteCameras'] = dbus.String(one_line(self.bt_cameras))
    self.props[SCANNER]['ScannedDevices'] = dbus.String(one_line(self.bt_cameras))


@dbus.service.method(MOCK_IFACE, in_signature='bs', out_signature='')
def EmitConfigured(self, success, document):
    self.EmitSignal(RADIO, 'ConfiguredZephBle', '(bs)', [dbus.Struct((success, document), signature='bs')])


@dbus.service.method(MOCK_IFACE, in_signature='ss', out_signature='')
def EmitScanner(self, member, document):
    self.EmitSignal(SCANNER, member, 's', [document])

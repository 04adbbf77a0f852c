'''Stand-in of the unit's network daemon com.velmora.Network1 for the bench.

One object, /com/velmora/Network1, interface com.velmora.Network1.WiFi: properties Mode, SSID,
IPAddress (s) and WiFiConnectedClients (u); methods ChangeMode(s), which takes the mode and sends
ModeChanged, and Connect(ss), which takes the SSID and sends SSIDChanged; signals ModeChanged,
IPAddressChanged and SSIDChanged (s). Every call is recorded with its arguments, so a test sees
what reached the network daemon (the password of Connect included) and nothing else does.

Parameters (a JSON object):
  "mode": "Host"                 the starting Mode (default "Client")
  "ssid": "..."                  the starting SSID (default "")
  "ip": "..."                    the starting IPAddress (default "0.0.0.0")
  "set": {"Mode": ["i", 3]}      replace a property's value and type
  "fail": ["Connect", ...]       methods that answer org.freedesktop.DBus.Error.Failed
  "access_points": 3             the starting number of AccessPoints records (default 0)
  "delay": {"Connect": 4.5}      methods that hold the daemon this long before they act and
                                 answer (Ping included), as a late network daemon does
  "connect_ip": "10.0.0.2"       after each Connect, once its reply is out, IPAddress becomes this
                                 and IPAddressChanged announces it, as the daemon does once the
                                 camera's network gave the unit an address (default: no follow-up)
'''

import os
import sys
import time

import dbus
from gi.repository import GLib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wire_types import store, typed  # noqa: E402

BUS_NAME = 'com.velmora.Network1'
MAIN_OBJ = '/com/velmora/Network1'
MAIN_IFACE = 'com.velmora.Network1.WiFi'
SYSTEM_BUS = False
MOCK_IFACE = 'com.velmora.Network1.Mock'

def load(mock, parameters):
    mock.net_fail = set(parameters.get('fail', []))
    mock.net_delay = dict(parameters.get('delay', {}))
    mock.net_connect_ip = parameters.get('connect_ip')
    mock.AddProperties(MAIN_IFACE, {
        'Mode': dbus.String(parameters.get('mode', 'Client')),
        'SSID': dbus.String(parameters.get('ssid', '')),
        'IPAddress': dbus.String(parameters.get('ip', '0.0.0.0')),
        'WiFiConnectedClients': dbus.UInt32(0),
        'WiFiFrequency': dbus.String('2.4'),
        'WiFiAvailableFrequencies': dbus.Array(['2.4', '5.0'], signature='s'),
        'MacAddress': dbus.String('00:1a:7d:da:71:02'),
        'WiFiSignal': dbus.UInt32(0),
        'WiFiClientState': dbus.UInt32(0),
        'ClientSSID': dbus.String(''),
        'WiFiState': dbus.UInt32(1),
        'WiFiAccessPointInitialised': dbus.Boolean(True),
        'AccessPoints': _access_points(parameters.get('access_points', 0)),
    })
    for name, (signature, value) in parameters.get('set', {}).items():
        mock.props[MAIN_IFACE][name] = typed(signature, value)
    mock.AddMethod(MAIN_IFACE, 'ChangeMode', 's', '', _change_mode)
    mock.AddMethod(MAIN_IFACE, 'Connect', 'ss', '', _connect)
    mock.AddMethod(MAIN_IFACE, 'Scan', '', '', _scan)
    mock.AddMethod(MAIN_IFACE, 'Disconnect', '', '', _disconnect)


def _access_points(count):
    return dbus.Array([dbus.Struct((dbus.String(f'ap{n}'), dbus.Int32(n), dbus.Int32(-n), dbus.Boolean(n % 2 == 1)),
                                   signature='siib') for n in range(count)], signature='(siib)')


def _scan(self):
    _enter(self, 'Scan')


def _disconnect(self):
    _enter(self, 'Disconnect')


@dbus.service.method(MOCK_IFACE, in_signature='a{sv}', out_signature='')
def Change(self, values):
    store(self, MAIN_IFACE, values)


@dbus.service.method(MOCK_IFACE, in_signature='u', out_signature='')
def SetAccessPoints(self, count):
    self.props[MAIN_IFACE]['AccessPoints'] = _access_points(count)


def _enter(self, member):
    # A method's start: its delay, then its refusal.
    delay = self.net_delay.get(member, 0)
    if delay > 0:
        time.sleep(delay)
    if member in self.net_fail:
        raise dbus.exceptions.DBusException(f'{member} refused', name='org.freedesktop.DBus.Error.Failed')


def _change_mode(self, mode):
    _enter(self, 'ChangeMode')
    self.props[MAIN_IFACE]['Mode'] = dbus.String(mode)
    self.EmitSignal(MAIN_IFACE, 'ModeChanged', 's', [mode])


def _connect(self, ssid, _password):
    _enter(self, 'Connect')
    self.props[MAIN_IFACE]['SSID'] = dbus.String(ssid)
    self.EmitSignal(MAIN_IFACE, 'SSIDChanged', 's', [ssid])
    if self.net_connect_ip is not None:
        GLib.idle_add(_address_given, self, self.net_connect_ip)


def _address_given(self, address):
    self.props[MAIN_IFACE]['IPAddress'] = dbus.String(address)
    self.EmitSignal(MAIN_IFACE, 'IPAddressChanged', 's', [address])
    return False

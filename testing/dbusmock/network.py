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
'''

import dbus

BUS_NAME = 'com.velmora.Network1'
MAIN_OBJ = '/com/velmora/Network1'
MAIN_IFACE = 'com.velmora.Network1.WiFi'
SYSTEM_BUS = False

_BASIC = {
    'b': dbus.Boolean, 'y': dbus.Byte, 'n': dbus.Int16, 'q': dbus.UInt16, 'i': dbus.Int32,
    'u': dbus.UInt32, 'x': dbus.Int64, 't': dbus.UInt64, 'd': dbus.Double, 's': dbus.String,
}


def load(mock, parameters):
    mock.net_fail = set(parameters.get('fail', []))
    mock.AddProperties(MAIN_IFACE, {
        'Mode': dbus.String(parameters.get('mode', 'Client')),
        'SSID': dbus.String(parameters.get('ssid', '')),
        'IPAddress': dbus.String(parameters.get('ip', '0.0.0.0')),
        'WiFiConnectedClients': dbus.UInt32(0),
    })
    for name, (signature, value) in parameters.get('set', {}).items():
        mock.props[MAIN_IFACE][name] = _BASIC[signature](value)
    mock.AddMethod(MAIN_IFACE, 'ChangeMode', 's', '', _change_mode)
    mock.AddMethod(MAIN_IFACE, 'Connect', 'ss', '', _connect)


def _refuse(self, member):
    if member in self.net_fail:
        raise dbus.exceptions.DBusException(f'{member} refused', name='org.freedesktop.DBus.Error.Failed')


def _change_mode(self, mode):
    _refuse(self, 'ChangeMode')
    self.props[MAIN_IFACE]['Mode'] = dbus.String(mode)
    self.EmitSignal(MAIN_IFACE, 'ModeChanged', 's', [mode])


def _connect(self, ssid, _password):
    _refuse(self, 'Connect')
    self.props[MAIN_IFACE]['SSID'] = dbus.String(ssid)
    self.EmitSignal(MAIN_IFACE, 'SSIDChanged', 's', [ssid])

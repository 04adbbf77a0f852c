'''Stand-in of the Vuzuru board daemon com.velmora.common.Vuzaze1 for the bench.

It serves the contract of the board daemon's objects as its clients call them: the root object
(interface com.velmora.common.Vuzaze1.Control, object manager), /camera, /cooling and /power, and
while a reel is connected /reel, /reel/distance, /reel/ts and /reel/datalinktests (interface
com.velmora.common.Vuzaze1.reel). Every object introspects with exactly the members of the table
below (types and access as the board daemon declares them), refuses writes of read-only
properties with org.freedesktop.DBus.Error.PropertyReadOnly and of unknown ones with
org.freedesktop.DBus.Error.UnknownProperty, and answers every method with a plausible reply.
The datalink tests object carries no members here: no client calls them.

Parameters (a JSON object):
  "reel":  false                                     start without the reel objects (default true)
  "set":   {"<path>": {"Name": ["ai", [1, 2]], ...}}  replace or add property values, any type
  "drop":  ["<path>", ...]                            objects that are not served

A value is a pair [signature, value]; structures are lists: ["(sassas)", ["Full", ["Full"], ...]].

Test controls, on org.freedesktop.DBus.Mock of the root object:
  SetValues(s path, s json)   store {"Name": [signature, value], ...} on the object as given (the
                              type included, the wrong one too) and emit one PropertiesChanged
  SetReelConnected(b)         add or remove the reel objects with InterfacesAdded/InterfacesRemoved
A method's reply is changed with dbusmock's AddMethod on the object ("ret = ..." or raise).
SetRemote stores what it is given unchecked, so a test can present what a faulty service would.
'''

import json
import os
import sys
from xml.sax.saxutils import quoteattr

import dbus
import dbusmock
from dbusmock import MOCK_IFACE

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wire_types import store, typed, typed_values, written  # noqa: E402

BUS_NAME = 'com.velmora.common.Vuzaze1'
MAIN_OBJ = '/com/velmora/common/Vuzaze1'
MAIN_IFACE = 'com.velmora.common.Vuzaze1.Control'
SYSTEM_BUS = False
IS_OBJECT_MANAGER = True

CAMERA = MAIN_OBJ + '/camera'
COOLING = MAIN_OBJ + '/cooling'
POWER = MAIN_OBJ + '/power'
REEL = MAIN_OBJ + '/reel'
DISTANCE = REEL + '/distance'
TS = REEL + '/ts'
DATALINK_TESTS = REEL + '/datalinktests'
REEL_IFACE = 'com.velmora.common.Vuzaze1.reel'
REEL_OBJECTS = [REEL, DISTANCE, TS, DATALINK_TESTS]


VOLTAGE_ICONS = ['Full', 'Part-Full', 'Part-Empty', 'Empty', 'Critical']

# The board daemon's members: ('method', name, in, out), ('property', name, type, access, value)
# with the value a stand-in starts with, ('signal', name, signature).
CONTRACT = {
    MAIN_OBJ: (MAIN_IFACE, [
        ('signal', 'KeyPressEvent', 'iiii'),
        ('signal', 'MagnometerEvent', 'i'),
        ('signal', 'FaultEvent', 'i'),
        ('signal', 'BatteryEvent', 'uyyquqqqqquuuyuyyquqqqqquuuy'),
        ('signal', 'VideoStatusChanged', 'i'),
        ('signal', 'ReelStatusChanged', 'i'),
        ('property', 'GetVuzazeSwVersion', 's', 'read', '2.17.4'),
        ('property', 'GetVuzazeHwVersion', 's', 'read', 'C'),
        ('property', 'GetKeypadPicVersion', 's', 'read', '1.3'),
        ('property', 'GetPowerKey', 'i', 'read', 0),
        ('method', 'GetPowerStates', '', 'bbbbb'),
        ('method', 'SetPowerState', 'ii', 'b'),
        ('method', 'SetPowerTimeout', 'u', 'b'),
        ('method', 'GetKeyPadState', '', 'i' * 23),
        ('method', 'SetLedState', 'uu', ''),
        ('method', 'SetLedStates', 'uuuuu', 'b'),
        ('method', 'GetMagSensorState', '', 'b'),
        ('method', 'GetTestString', '', 'bs'),
        ('method', 'GetFixedLenTestString', 'i', 'bs'),
        ('method', 'LoopTestStatus', '', 'bi'),
        ('method', 'CheckStreamStatus', '', 'bi'),
        ('method', 'BeepBuzzer', 'uuu', 'b'),
        ('method', 'CtrlDlUsClk', 'i', 'b'),
        ('method', 'GetVideoDetected', '', 'i'),
        ('method', 'GetGpsVersion', '', 'biu'),
        ('method', 'SetForcePowerDown', 'b', 'b'),
        ('method', 'SetRemote', 'ss', ''),
        ('method', 'SetLocal', '', ''),
        ('property', 'RemoteIP', 's', 'read', ''),
        ('property', 'RemoteDBusAddress', 's', 'read', ''),
        ('property', 'VideoStatus', 'i', 'read', 1),
    ]),
    CAMERA: ('com.velmora.common.Vuzaze1.camera', [
        ('property', 'Sonde', 'b', 'readwrite', False),
        ('property', 'Atex', 'b', 'readwrite', False),
        ('property', 'Brightness', 'i', 'readwrite', 50),
    ]),
    COOLING: ('com.velmora.common.Vuzaze1.cooling', [
        ('property', 'FanCtrlMode', 's', 'readwrite', 'automatic'),
        ('property', 'ManualFanSpeed', 'y', 'readwrite', 50),
        ('property', 'FanCtrlRangeMinTemp', 'n', 'readwrite', 30),
        ('property', 'FanCtrlRangeMaxTemp', 'n', 'readwrite', 70),
        ('property', 'CpuTempAvgPeriod', 'y', 'readwrite', 8),
        ('property', 'EmitStatusChanges', 'b', 'readwrite', True),
        ('property', 'CpuTemp', 'n', 'read', 41),
        ('property', 'FanSpeed', 'y', 'read', 27),
    ]),
    POWER: ('com.velmora.common.Vuzaze1.power', [
        ('method', 'GetBatteryInfo', '', 'bqqqqssuuqqqqqqqqqssuuqqqqq'),
        ('method', 'GetBatteryUpdateState', '', 'i'),
        ('method', 'GetBatteryUpdateDirection', '', 'i'),
        ('method', 'RequestBatteryData', '', 'b'),
        ('method', 'GetPowerSufficientForAction', 'i', 'i'),
        ('property', 'ActivePowerSource', 'i', 'read', 1),
        ('property', 'BatteryTypes', 'au', 'read', [0, 0]),
        ('property', 'BatteryVoltages', 'ai', 'read', [17800, 17600]),
        ('property', 'BatteryChargePercentages', 'ai', 'read', [0, 0]),
        ('property', 'BatteryLevelIcons', '(sassas)', 'read',
         ['Part-Full', VOLTAGE_ICONS, 'Part-Full', VOLTAGE_ICONS]),
        ('property', 'LowBatteryWarnings', 'ab', 'read', [False, False]),
        ('property', 'SystemPowerLevel', 'i', 'read', 0),
        ('property', 'PermittedActions', 'ab', 'read', [True, True, True, True]),
        ('property', 'BatteryDrainMode', 'i', 'readwrite', 3),
    ]),
    REEL: (REEL_IFACE, [
        ('property', 'Distance', 'o', 'read', DISTANCE),
        ('property', 'Ts', 'o', 'read', TS),
        ('property', 'DatalinkTests', 'o', 'read', DATALINK_TESTS),
        ('property', 'Connected', 'b', 'read', True),
        ('property', 'Status', 'i', 'read', 1),
        ('property', 'Type', 's', 'read', 'Ostrel'),
        ('property', 'Odometer', 'i', 'read', 0),
        ('property', 'FirmwareVersion', 's', 'read', '12-3'),
        ('property', 'TimeDateOverlay', 'i', 'read', 0),
        ('property', 'CountOverlay', 'i', 'read', 0),
        ('property', 'TextOverlay', 'i', 'read', 0),
        ('property', 'CableLen', 'i', 'readwrite', 0),
        ('property', 'CountType', 'i', 'readwrite', 0),
        ('property', 'TypeValue', 'i', 'readwrite', 12),
        ('property', 'SerialNumber', 's', 'readwrite', 'R12-000123'),
        ('property', 'BremstockSerialNumber', 's', 'readwrite', ''),
        ('method', 'overlay', 'i', ''),
    ]),
    DISTANCE: (REEL_IFACE, [
        ('property', 'Mode', 's', 'readwrite', 'absolute'),
        ('property', 'Absolute', 'i', 'read', 1234),
        ('property', 'Relative', 'i', 'read', 0),
        ('property', 'Total', 'i', 'read', 1234),
        ('property', 'Reset', 'b', 'readwrite', False),
    ]),
    TS: (REEL_IFACE, [('property', 'Applied', 'i', 'read', 1), ('property', 'AppliedName', 's', 'read', 'factory')] +
         [('property', f'{kind}{n}{part}', 'i', 'read', 0)
          for kind in ('Fx', 'Ux') for n in (1, 2, 3) for part in ('Base', 'Exp')]),
    DATALINK_TESTS: (REEL_IFACE, []),
}


def _failed(text):
    return dbus.exceptions.DBusException(text, name='org.freedesktop.DBus.Error.Failed')


def _battery(serial, date, voltage):
    # update_state, update_direction, power_source, pelko_type, serial_num, manu_date,
    # bat_capacity, bat_chrg_dischrg_cycle, bat_vs, bat_hw, bat_self_soft_vs, bat_itf_soft_vs,
    # bat_charger_soft_vs
    return [0, 0, 1, 0, serial, date, 6800, 41, voltage, 3, 12, 7, 5]


def _set_remote(self, ip, address):
    self.props[MAIN_IFACE]['RemoteIP'] = dbus.String(ip)
    self.props[MAIN_IFACE]['RemoteDBusAddress'] = dbus.String(address)


def _set_local(self):
    _set_remote(self, '', '')


def _sufficient(_self, action):
    if action < 0 or action > 3:
        raise _failed('Invalid action value')
    return dbus.Int32(1)


# Replies of the methods, as the board daemon gives them on a healthy board.
REPLIES = {
    (MAIN_OBJ, 'GetPowerStates'): lambda self: (True, False, True, False, True),
    (MAIN_OBJ, 'SetPowerState'): lambda self, index, on: 0 <= index <= 7,
    (MAIN_OBJ, 'SetPowerTimeout'): lambda self, value: True,
    (MAIN_OBJ, 'GetKeyPadState'): lambda self: tuple([0] * 23),
    (MAIN_OBJ, 'SetLedState'): lambda self, led, state: None,
    (MAIN_OBJ, 'SetLedStates'): lambda self, *leds: True,
    (MAIN_OBJ, 'GetMagSensorState'): lambda self: False,
    (MAIN_OBJ, 'GetTestString'): lambda self: (True, 'teststring'),
    (MAIN_OBJ, 'GetFixedLenTestString'): lambda self, n: (True, 'teststring'[:max(n, 0)]),
    (MAIN_OBJ, 'LoopTestStatus'): lambda self: (True, 0),
    (MAIN_OBJ, 'CheckStreamStatus'): lambda self: (True, 0),
    (MAIN_OBJ, 'BeepBuzzer'): lambda self, duration, period, count: True,
    (MAIN_OBJ, 'CtrlDlUsClk'): lambda self, state: state <= 1,
    (MAIN_OBJ, 'GetVideoDetected'): lambda self: dbus.Int32(1),
    (MAIN_OBJ, 'GetGpsVersion'): lambda self: (True, 0, 0),
    (MAIN_OBJ, 'SetForcePowerDown'): lambda self, value: True,
    (MAIN_OBJ, 'SetRemote'): _set_remote,
    (MAIN_OBJ, 'SetLocal'): _set_local,
    (POWER, 'GetBatteryInfo'): lambda self: tuple(
        [True] + _battery('RB0000000001', '20240115', 17800) + _battery('LB0000000002', '20231130', 17600)),
    (POWER, 'GetBatteryUpdateState'): lambda self: dbus.Int32(0),
    (POWER, 'GetBatteryUpdateDirection'): lambda self: dbus.Int32(0),
    (POWER, 'RequestBatteryData'): lambda self: True,
    (POWER, 'GetPowerSufficientForAction'): _sufficient,
    (REEL, 'overlay'): lambda self, value: None,
}


def _introspect_xml(path):
    interface, members = CONTRACT[path]
    parts = ['<node>', f'<interface name={quoteattr(interface)}>']
    for member in members:
        kind, name = member[0], member[1]
        if kind == 'method':
            args = [f'<arg type={quoteattr(t)} direction="in"/>' for t in dbus.Signature(member[2])]
            args += [f'<arg type={quoteattr(t)} direction="out"/>' for t in dbus.Signature(member[3])]
            parts.append(f'<method name={quoteattr(name)}>' + ''.join(args) + '</method>')
        elif kind == 'signal':
            args = [f'<arg type={quoteattr(t)}/>' for t in dbus.Signature(member[2])]
            parts.append(f'<signal name={quoteattr(name)}>' + ''.join(args) + '</signal>')
        else:
            parts.append(f'<property name={quoteattr(name)} type={quoteattr(member[2])} '
                         f'access={quoteattr(member[3])}/>')
    parts.append('</interface>')
    prefix = path + '/'
    children = sorted({p[len(prefix):].split('/')[0] for p in dbusmock.mockobject.objects if p.startswith(prefix)})
    parts += [f'<node name={quoteattr(c)}/>' for c in children]
    parts.append('</node>')
    return ''.join(parts)


def _make_set(path):
    interface, members = CONTRACT[path]
    access = {m[1]: (m[2], m[3]) for m in members if m[0] == 'property'}

    def set_property(self, iface, name, value):
        self.props[interface][name] = written(access, interface, iface, name, value)

    return set_property


def _serve(mock, path, overrides):
    interface, members = CONTRACT[path]
    values = {m[1]: typed(m[2], m[4]) for m in members if m[0] == 'property'}
    for name, pair in overrides.get(path, {}).items():
        values[name] = typed(pair[0], pair[1])
    props = dbus.Dictionary(values, signature='sv')
    if path == MAIN_OBJ:
        obj = mock
        obj.props.setdefault(interface, {}).update(props)
    else:
        mock.AddObject(path, interface, props, [])
        obj = dbusmock.get_object(path)
    for member in members:
        if member[0] == 'method':
            obj.AddMethod(interface, member[1], member[2], member[3], REPLIES[(path, member[1])])
    obj.AddMethod(dbus.PROPERTIES_IFACE, 'Set', 'ssv', '', _make_set(path))
    obj.AddMethod(dbus.INTROSPECTABLE_IFACE, 'Introspect', '', 's', lambda self: _introspect_xml(path))
    return obj


def load(mock, parameters):
    mock.vz_overrides = parameters.get('set', {})
    mock.vz_drop = set(parameters.get('drop', []))
    for path in CONTRACT:
        if path in mock.vz_drop or (path in REEL_OBJECTS and not parameters.get('reel', True)):
            continue
        _serve(mock, path, mock.vz_overrides)


@dbus.service.method(MOCK_IFACE, in_signature='ss', out_signature='')
def SetValues(self, path, values_json):
    obj = dbusmock.mockobject.objects.get(path)
    if obj is None or path not in CONTRACT:
        raise dbus.exceptions.DBusException(f'no object {path}', name='org.freedesktop.DBus.Error.UnknownObject')
    interface = CONTRACT[path][0]
    store(obj, interface, typed_values(json.loads(values_json)))


@dbus.service.method(MOCK_IFACE, in_signature='b', out_signature='')
def SetReelConnected(self, connected):
    present = REEL in dbusmock.mockobject.objects
    if connected and not present:
        for path in REEL_OBJECTS:
            if path not in self.vz_drop:
                _serve(self, path, self.vz_overrides)
                self.object_manager_emit_added(path)
    elif not connected and present:
        for path in REEL_OBJECTS:
            if path in dbusmock.mockobject.objects:
                self.object_manager_emit_removed(path)
                self.RemoveObject(path)

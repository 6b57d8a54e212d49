"""A NetworkManager stand-in for tests: dbusmock's NetworkManager template
with a whole network scene set in one call, and a Wi-Fi join that the test
moves forward step by step.

Methods on org.freedesktop.DBus.Mock at /org/freedesktop:

- Scenario(s json): {"interfaces": [{"kind": "wifi" | "ethernet", "name",
  "state" (device state, 100 = activated), "ssid", "addresses": [...]}],
  "saved": ["name" | {"id", "type", "settings"}], "join": {"refuse": bool, "after": n
  or null (never), "ssid", "address" or null}}.
  A join request for a saved connection is refused, or accepted and the
  first Wi-Fi interface joins `ssid` (the connection's own by default) with
  `address` after `after` Advance calls (at once when 0). A saved entry's
  "settings" ({setting: {key: value}}) are added to its own.
- Advance(): one poll interval has passed.
- Activations() -> s: JSON list of [connection id, device path] requested.
- SavedSettings(s id) -> s: JSON of the saved connection's settings,
  secrets included.
- SavedConnections(s id) -> s: JSON list of the settings of every saved
  connection of that id, in the listed order.
"""
import json

import dbus
import dbusmock
from dbusmock import MOCK_IFACE
from dbusmock.templates import networkmanager as nm
from dbusmock.templates.networkmanager import *  # noqa: F401,F403  the template's own methods

BUS_NAME = nm.BUS_NAME
MAIN_OBJ = nm.MAIN_OBJ
MAIN_IFACE = nm.MANAGER_IFACE
SYSTEM_BUS = True
IS_OBJECT_MANAGER = True

ACTIVE_PATH = '/org/freedesktop/NetworkManager/ActiveConnection/kv'


def _plain(value):
    if isinstance(value, dbus.ByteArray):
        return list(bytes(value))
    if isinstance(value, (dbus.Array, list)):
        if getattr(value, 'signature', None) == 'y':
            return [int(b) for b in value]
        return [_plain(v) for v in value]
    if isinstance(value, (dbus.Dictionary, dict)):
        return {str(k): _plain(v) for k, v in value.items()}
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.UInt32, dbus.Int32, dbus.UInt64, dbus.Int64, dbus.Byte)):
        return int(value)
    if isinstance(value, bytes):
        return list(value)
    return str(value)


def _state(self):
    if not hasattr(self, 'kv'):
        self.kv = {'join': {'after': 0}, 'pending': None, 'activations': [], 'aps': 0, 'ip4': 0}
    return self.kv


def _ip4_config(self, addresses):
    kv = _state(self)
    kv['ip4'] += 1
    path = '/org/freedesktop/NetworkManager/IP4Config/%d' % kv['ip4']
    data = dbus.Array([dbus.Dictionary({'address': dbus.String(a), 'prefix': dbus.UInt32(24, variant_level=1)},
                                       signature='sv') for a in addresses], signature='a{sv}')
    self.AddObject(path, 'org.freedesktop.NetworkManager.IP4Config',
                   {'AddressData': data}, [])
    return path


def _associate(self, dev_path, ssid, addresses, state=100):
    kv = _state(self)
    dev = dbusmock.get_object(dev_path)
    ap = '/'
    if ssid is not None:
        kv['aps'] += 1
        ap = self.AddAccessPoint(dev_path, 'ap%d' % kv['aps'], ssid, '00:11:22:33:44:%02x' % kv['aps'],
                                 dbus.UInt32(2), dbus.UInt32(2437), dbus.UInt32(54000), dbus.Byte(80),
                                 dbus.UInt32(0x100))
    dev.Set(nm.WIRELESS_DEVICE_IFACE, 'ActiveAccessPoint', dbus.ObjectPath(ap))
    ip4 = _ip4_config(self, addresses) if addresses else '/'
    dev.Set(nm.DEVICE_IFACE, 'Ip4Config', dbus.ObjectPath(ip4))
    dev.Set(nm.DEVICE_IFACE, 'State', dbus.UInt32(state))


def _join(self):
    kv = _state(self)
    join = kv['join']
    wifi = [p for p in dbusmock.get_object(nm.MANAGER_OBJ).GetDevices()
            if dbusmock.get_object(p).Get(nm.DEVICE_IFACE, 'DeviceType') == 2]
    if not wifi:
        return
    ssid = join.get('ssid') or kv['joining']
    address = join.get('address', '10.42.0.23')
    _associate(self, wifi[0], ssid, [address] if address else [])


def _activate(self, conn, dev, _specific):
    main = dbusmock.get_object(MAIN_OBJ)
    kv = _state(main)
    settings = dbusmock.get_object(conn).settings
    conn_id = str(settings['connection']['id'])
    kv['activations'].append([conn_id, str(dev)])
    if kv['join'].get('refuse'):
        raise dbus.exceptions.DBusException('The connection could not be activated',
                                            name='org.freedesktop.NetworkManager.UnknownConnection')
    kv['joining'] = bytes(settings['802-11-wireless']['ssid']).decode('utf-8', 'replace')
    after = kv['join'].get('after', 0)
    kv['pending'] = after
    if after == 0:
        kv['pending'] = None
        _join(main)
    try:
        main.AddObject(ACTIVE_PATH, nm.ACTIVE_CONNECTION_IFACE, {'Id': conn_id, 'State': dbus.UInt32(1)}, [])
    except dbus.exceptions.DBusException:
        pass
    return dbus.ObjectPath(ACTIVE_PATH)


def load(mock, parameters):
    nm.load(mock, parameters)
    dbusmock.get_object(nm.MANAGER_OBJ).activate_connection = _activate


@dbus.service.method(MOCK_IFACE, in_signature='s', out_signature='')
def Scenario(self, text):
    scene = json.loads(text)
    kv = _state(self)
    kv['join'] = scene.get('join', {'after': 0})
    for index, interface in enumerate(scene.get('interfaces', [])):
        name = 'dev%d' % index
        state = dbus.UInt32(interface.get('state', 100))
        if interface['kind'] == 'wifi':
            path = self.AddWiFiDevice(name, interface.get('name', 'wlan%d' % index), state)
            dbusmock.get_object(path).AddProperty(nm.WIRELESS_DEVICE_IFACE, 'ActiveAccessPoint', dbus.ObjectPath('/'))
        else:
            path = self.AddEthernetDevice(name, interface.get('name', 'eth%d' % index), state)
        dbusmock.get_object(path).AddProperty(nm.DEVICE_IFACE, 'Ip4Config', dbus.ObjectPath('/'))
        if interface['kind'] == 'wifi':
            _associate(self, path, interface.get('ssid'), interface.get('addresses', []), int(state))
        elif interface.get('addresses'):
            dbusmock.get_object(path).Set(nm.DEVICE_IFACE, 'Ip4Config',
                                          dbus.ObjectPath(_ip4_config(self, interface['addresses'])))
    for saved in scene.get('saved', []):
        entry = saved if isinstance(saved, dict) else {'id': saved}
        kind = entry.get('type', '802-11-wireless')
        settings = {'connection': {'id': entry['id'], 'type': kind}}
        if kind == '802-11-wireless':
            settings['802-11-wireless'] = {'ssid': dbus.ByteArray(entry['id'].encode('utf-8'))}
        for name, values in entry.get('settings', {}).items():
            settings.setdefault(name, {}).update(values)
        self.SettingsAddConnection(settings)


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='')
def Advance(self):
    kv = _state(self)
    if kv['pending'] is None:
        return
    kv['pending'] -= 1
    if kv['pending'] <= 0:
        kv['pending'] = None
        _join(self)


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='s')
def Activations(self):
    return json.dumps(_state(self)['activations'])


@dbus.service.method(MOCK_IFACE, in_signature='s', out_signature='s')
def SavedSettings(self, conn_id):
    for path in dbusmock.get_object(nm.SETTINGS_OBJ).Get(nm.SETTINGS_IFACE, 'Connections'):
        settings = dbusmock.get_object(path).settings
        if str(settings['connection']['id']) == conn_id:
            return json.dumps(_plain(settings))
    return 'null'


@dbus.service.method(MOCK_IFACE, in_signature='s', out_signature='s')
def SavedConnections(self, conn_id):
    found = []
    for path in dbusmock.get_object(nm.SETTINGS_OBJ).Get(nm.SETTINGS_IFACE, 'Connections'):
        settings = dbusmock.get_object(path).settings
        if str(settings['connection']['id']) == conn_id:
            found.append(_plain(settings))
    return json.dumps(found)

// The console's captions in Chinese and English, chosen once by LANGUAGE_TYPE.
const zh = {
  file: '文件(F)', configure: '打开配置文件', viewLog: '查看运行日志', exit: '退出(X)',
  operation: '操作(O)', reset: '复位(R)', reload: '重新加载(L)',
  hideStatus: '隐藏状态区(A)', showStatus: '显示状态区(A)',
  debug: '调试(D)', openDebug: '开启...', help: '帮助(H)', about: 'About...',
  hangup: 'Hangup', typeKeys: '输入按键...', openDebugPopup: 'Open Debug ...',
  alerts: '提示', exitConfirm: '确定退出系统吗?', reloadConfirm: '确定重新加载脚本吗?',
  keysFor: '线路 %d 按键:', disconnected: '与系统的连接已断开', ok: '确定', cancel: '取消',
  truncated: '(只显示最后部分)', dashboard: '服务仪表板...', callTrace: '通话记录...',
};
const en = {
  file: 'File', configure: 'Configure', viewLog: 'View Log', exit: 'Exit',
  operation: 'Operation', reset: 'Reset', reload: 'Reload',
  hideStatus: 'HideStatus Area', showStatus: 'DispStatus Area',
  debug: 'Debug', openDebug: 'Open Page...', help: 'Help', about: 'About...',
  hangup: 'Hangup', typeKeys: 'Type keys...', openDebugPopup: 'Open Debug ...',
  alerts: 'Alerts', exitConfirm: 'Exit the system?', reloadConfirm: 'Reload the scripts?',
  keysFor: 'Keys for line %d:', disconnected: 'Connection to the system lost', ok: 'OK', cancel: 'Cancel',
  truncated: '(only the end is shown)', dashboard: 'Dashboard...', callTrace: 'Call trace...',
};

export function captions(english) {
  return english ? en : zh;
}

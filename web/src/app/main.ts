import 'pretendard/dist/web/variable/pretendardvariable-dynamic-subset.css';
import '../app.css';
import { restoreThemeBoot } from '../shell/theme';
import { sendEarlyCommands } from '../shell/earlyCommands';

// The first command goes out while the rest of the interface loads.
sendEarlyCommands();

// Before the first frame: the last applied colours, mode and text scale.
if (/android/i.test(navigator.userAgent)) document.documentElement.classList.add('android');
restoreThemeBoot();

const app = import('./mountApp').then(({ mountApp }) => mountApp(document.getElementById('app')!));

export default app;

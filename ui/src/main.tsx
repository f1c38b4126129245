import { render } from "preact";
import { App } from "./app/App";
import { BridgeContext, createHostBridge } from "./bridge";
import "./styles/theme.css";
import "./styles/ui.css";
import "./styles/screens.css";

render(
  <BridgeContext.Provider value={createHostBridge(window)}>
    <App />
  </BridgeContext.Provider>,
  document.getElementById("app")!,
);

import "./main.css";
import "../download/download.css";
import "../compress/compress.css";
import "../update/update.css";
import { startMainPage } from "./start.js";

startMainPage();

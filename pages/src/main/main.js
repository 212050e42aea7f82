import "./main.css";
import "../download/download.css";
import { startMainPage } from "./start.js";

startMainPage();
